// The file-system layer under the settings file and the data log: the few
// operations they need from the operating system, one backend file per system
// (FileSystem_posix.cpp here, FileSystem_win32.cpp on Windows), chosen by the build.
// Nothing above this interface knows which system it runs on.
//
// Every file is handled in binary mode: bytes go to disk and come back exactly
// as given, with no line-end translation and no text-mode end-of-file byte.
// Paths are byte strings as the rest of the program holds them; a backend that
// needs wide characters converts at its edge.
//
// All calls are made from the main thread. None of them blocks on a special
// file (a FIFO without a partner, a terminal): such files are opened without
// waiting and then refused because they are not regular files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tq4::os {

// A file opened by CreateExclusive; kNoFile when none.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// Outcome of reading a whole file.
enum class ReadOutcome : std::uint8_t {
  Ok,       // the text holds the whole file
  Missing,  // no file of that name (the directory exists or not)
  Failed,   // anything else: no access, not a regular file, larger than allowed, read error
};

// What lies at a path that is about to be replaced.
struct ReplaceTarget {
  enum Kind : std::uint8_t {
    Missing,  // nothing there yet: the replacement creates the file
    Regular,  // a regular file
    Other,    // a directory, device, FIFO, socket: never replaced
    Failed,   // the path cannot be examined
  };
  Kind kind = Failed;
  // The path to replace: `path` itself, or, when `path` is a symbolic link
  // (a shortcut-free link on Windows: a symbolic link or junction), the file
  // it finally leads to, so that the link survives the replacement.
  std::string path;
  // POSIX: `path` is a symbolic link owned by neither this process's
  // effective user nor root, so another user put it there and chose where it
  // leads (a caller that must not write through it refuses). Windows: false.
  bool foreignLink = false;
  // Regular files only: the file must not be replaced. True when its owner
  // may not write it (POSIX: the owner's write bit is clear; Windows: the
  // read-only attribute is set), and also when this process may not write it.
  // Decided by the file's own permissions, not by the directory's, and not
  // bypassed by administrator rights.
  bool readOnly = false;
};

// Outcome of appending to a file.
enum class AppendOutcome : std::uint8_t {
  Written,     // every byte was appended
  NotRegular,  // the path names something other than a regular file; nothing written
  Failed,      // not opened or not (wholly) written; the file is as it was before
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Reads the whole file at `path` into `text` ("" unless Ok). The file is
  // opened for reading without waiting (a FIFO or device must not block the
  // caller) and read only when it is a regular file of at most `maxBytes`
  // bytes; a file that grows past `maxBytes` while it is read is Failed too.
  virtual ReadOutcome ReadRegularFile(const std::string& path, std::size_t maxBytes,
                                      std::string& text) = 0;

  // Examines `path` before a whole-file replacement (see ReplaceTarget).
  virtual ReplaceTarget Inspect(const std::string& path) = 0;

  // Creates the file `name` for writing, failing when anything at all exists
  // under that name (a file, a directory, a symbolic link, even a dangling
  // one: POSIX O_CREAT | O_EXCL, Windows CREATE_NEW), so a planted link can
  // never redirect the write. When `like` is not empty, the new file takes the
  // permissions of the file `like` (POSIX: permission bits, and owner and
  // group where allowed; Windows: the attributes other than read-only) so
  // that a replacement keeps them. Returns kNoFile on failure; `nameTaken` then
  // tells whether the failure was only that the name exists.
  virtual FileHandle CreateExclusive(const std::string& name, const std::string& like,
                                     bool& nameTaken) = 0;

  // Writes all `size` bytes at the file's current position, repeating after
  // partial writes; false as soon as the system takes nothing (a full disk).
  virtual bool WriteAll(FileHandle file, const char* data, std::size_t size) = 0;

  // Forces the file's contents to the disk (fsync / FlushFileBuffers).
  virtual bool Flush(FileHandle file) = 0;

  // Closes the file; false when the close reported an error (a late write
  // failure on some file systems). The handle is gone either way.
  virtual bool Close(FileHandle file) = 0;

  // Puts the file `from` in place of `to` in one step: afterwards `to` names
  // either its old file or the new one, never a mix or nothing, also when the
  // process dies or the power fails part-way (POSIX rename; Windows
  // MoveFileEx with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). Both
  // are in the same directory.
  virtual bool ReplaceWith(const std::string& from, const std::string& to) = 0;

  // Removes the file `path` (a link itself, not what it points to). Failure
  // is ignored by every caller.
  virtual void Remove(const std::string& path) = 0;

  // Makes a finished ReplaceWith in directory `dir` durable where the system
  // needs that (POSIX: fsync of the directory opened with O_DIRECTORY).
  // Nothing to do on Windows. A failure loses nothing and is ignored.
  virtual void SyncDirectory(const std::string& dir) = 0;

  // The names (without directory) of the entries in directory `dir`; empty
  // when it cannot be listed.
  virtual std::vector<std::string> ListDirectory(const std::string& dir) = 0;

  // This process's id, as used in temporary file names.
  virtual long CurrentProcessId() = 0;

  // False only when it is certain that no process with id `pid` exists now
  // (POSIX: kill(pid, 0) fails with ESRCH; Windows: OpenProcess fails with
  // ERROR_INVALID_PARAMETER, or the process has exited). A process of another
  // user, or any doubt, counts as alive, so its files are left alone.
  virtual bool ProcessAlive(long pid) = 0;

  // Appends `data` to the file `path`, creating a regular file when there is
  // none, with a single write at the end of the file (POSIX O_APPEND; Windows
  // FILE_APPEND_DATA), so that lines of other writers are never interleaved
  // into it. The file is opened without waiting and written only when it is a
  // regular file. When the system takes only part of the data (a full disk),
  // the file is cut back to its size before the write and the outcome is
  // Failed. The file is closed before returning.
  virtual AppendOutcome AppendWhole(const std::string& path, const std::string& data) = 0;

  // Takes the exclusive lock of the lock file `path`, creating the file when it
  // is missing, and waits up to `timeoutMs` for another process to let go
  // (POSIX flock; Windows LockFileEx). Returns kNoFile when the file cannot be
  // made or opened, or the lock is not had in time. The lock lasts until
  // Unlock, or until the process ends, however it ends.
  // The base forwards to PlatformFiles(), so a test's FileSystem locks for real.
  virtual FileHandle LockExclusive(const std::string& path, int timeoutMs);
  // Removes the lock file `path` and lets go of the lock on it. A process that
  // was waiting on the removed file notices and takes a new one (POSIX: the
  // path no longer names the file it locked; Windows: the file is opened for
  // deletion on close, and cannot be opened again until it is gone), so the
  // folder is left as it was and no two processes ever hold the lock at once.
  virtual void Unlock(FileHandle lock, const std::string& path);
};

// The backend for this system (FileSystem_posix.cpp or FileSystem_win32.cpp).
FileSystem& PlatformFiles();

// The characters that separate folders in a path on this system: "/" on POSIX,
// "/\\" on Windows, which takes either. For find_last_of when splitting off a
// file name.
const char* PathSeparators();

// The file system the settings file and the data log use: PlatformFiles(),
// unless a test has put another in its place.
FileSystem& Files();

// Tests only: makes `files` the one Files() returns (nullptr restores the
// platform's). A test's FileSystem usually forwards to PlatformFiles() and
// fails or stops at the step it wants to examine.
void SetFilesForTesting(FileSystem* files);

inline FileHandle FileSystem::LockExclusive(const std::string& path, int timeoutMs) {
  return PlatformFiles().LockExclusive(path, timeoutMs);
}

inline void FileSystem::Unlock(FileHandle lock, const std::string& path) {
  PlatformFiles().Unlock(lock, path);
}

}  // namespace tq4::os
