// The file-system layer on Windows. Paths arrive as byte strings in the ANSI
// code page and are turned into UTF-16 here, so that every call is a wide one
// and folder names outside the Western code pages (Cyrillic ones, say) work.
// Handles are opened without FILE_FLAG_OVERLAPPED; bytes are written and read
// as they are (there is no text mode at this level).
#include <windows.h>

#include <cstdint>
#include <limits>

#include "platform/os/FileSystem.h"
#include "platform/os/WinText.h"

namespace tq4::os {

namespace {

HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }  // NOLINT

// Closes a handle when it goes out of scope.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  ~OwnedHandle() {
    if (valid()) CloseHandle(h_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  // Closes now; false when the system reported an error.
  bool Close() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h == INVALID_HANDLE_VALUE || h == nullptr || CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

std::wstring Wide(const std::string& path) { return win32::WideFromAnsi(path); }

bool IsMissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH;
}

// A file on a disk, and not a directory: the only kind this layer reads,
// replaces or appends to. Pipes, consoles and devices (NUL, COM ports) are
// of another type.
bool IsRegular(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(h, &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The path a symbolic link or junction finally leads to, in the ANSI code
// page; "" when it cannot be found or not expressed in that code page.
std::string FinalPath(const std::wstring& link) {
  OwnedHandle h(CreateFileW(link.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return {};
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);
  }
  // The result starts with \\?\ (or \\?\UNC\ for a network share).
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    buf = L"\\\\" + buf.substr(8);
  } else if (buf.rfind(L"\\\\?\\", 0) == 0) {
    buf = buf.substr(4);
  }
  std::string ansi = win32::AnsiFromWide(buf);
  // A name the code page cannot hold would come back as another name.
  if (Wide(ansi) != buf) return {};
  return ansi;
}

class Win32Files final : public FileSystem {
 public:
  ReadOutcome ReadRegularFile(const std::string& path, std::size_t maxBytes,
                              std::string& text) override {
    text.clear();
    // Opening never waits: a pipe without a free instance fails at once, and
    // anything that is not a file on a disk is refused before it is read.
    OwnedHandle h(CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
      return IsMissingError(GetLastError()) ? ReadOutcome::Missing : ReadOutcome::Failed;
    }
    LARGE_INTEGER size{};
    if (!IsRegular(h.get()) || GetFileSizeEx(h.get(), &size) == 0 || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
      return ReadOutcome::Failed;
    }
    char chunk[8192];
    for (;;) {
      DWORD got = 0;
      if (ReadFile(h.get(), chunk, sizeof chunk, &got, nullptr) == 0 ||
          text.size() + got > maxBytes) {
        text.clear();
        return ReadOutcome::Failed;
      }
      if (got == 0) break;
      text.append(chunk, got);
    }
    return ReadOutcome::Ok;
  }

  ReplaceTarget Inspect(const std::string& path) override {
    ReplaceTarget t;
    t.path = path;
    std::wstring wide = Wide(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A link: replace what it leads to, so that the link stays.
      t.path = FinalPath(wide);
      if (t.path.empty()) {
        t.path = path;
        t.kind = ReplaceTarget::Failed;
        return t;
      }
      wide = Wide(t.path);
      attributes = GetFileAttributesW(wide.c_str());
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      t.kind = IsMissingError(GetLastError()) ? ReplaceTarget::Missing : ReplaceTarget::Failed;
      return t;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
      t.kind = ReplaceTarget::Other;
      return t;
    }
    // Opening for writing tells whether this process may write the file;
    // nothing is changed by it. The read-only attribute refuses it as well,
    // also for an administrator.
    OwnedHandle h(CreateFileW(wide.c_str(), FILE_WRITE_DATA | FILE_READ_ATTRIBUTES, kShareAll,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
      const DWORD error = GetLastError();
      if (error != ERROR_ACCESS_DENIED) {
        t.kind = IsMissingError(error) ? ReplaceTarget::Missing : ReplaceTarget::Failed;
        return t;
      }
      t.readOnly = true;
      OwnedHandle look(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      t.kind = !look.valid()           ? ReplaceTarget::Failed
               : IsRegular(look.get()) ? ReplaceTarget::Regular
                                       : ReplaceTarget::Other;
      return t;
    }
    t.kind = IsRegular(h.get()) ? ReplaceTarget::Regular : ReplaceTarget::Other;
    t.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    return t;
  }

  FileHandle CreateExclusive(const std::string& name, const std::string& like,
                             bool& nameTaken) override {
    // The new file takes the attributes of the file it will replace that
    // matter to a user (hidden, system, archive), never read-only.
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (!like.empty()) {
      const DWORD old = GetFileAttributesW(Wide(like).c_str());
      constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
      if (old != INVALID_FILE_ATTRIBUTES && (old & kKept) != 0) attributes = old & kKept;
    }
    // CREATE_NEW fails when the name exists in any form; with
    // FILE_FLAG_OPEN_REPARSE_POINT a planted link is never followed.
    const HANDLE h = CreateFileW(Wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      nameTaken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
      return kNoFile;
    }
    nameTaken = false;
    return reinterpret_cast<FileHandle>(h);  // NOLINT
  }

  bool WriteAll(FileHandle file, const char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const std::size_t left = size - done;
      const DWORD chunk = left > (1U << 30) ? (1U << 30) : static_cast<DWORD>(left);
      DWORD wrote = 0;
      if (WriteFile(Handle(file), data + done, chunk, &wrote, nullptr) == 0 || wrote == 0) {
        return false;
      }
      done += wrote;
    }
    return true;
  }

  bool Flush(FileHandle file) override { return FlushFileBuffers(Handle(file)) != 0; }

  bool Close(FileHandle file) override { return CloseHandle(Handle(file)) != 0; }

  bool ReplaceWith(const std::string& from, const std::string& to) override {
    // A rename within one folder, replacing the old file in one step, and not
    // reported done before it is on the disk. (ReplaceFileW keeps more of the
    // old file, but works in several steps that a power cut can split.)
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }

  void Remove(const std::string& path) override { (void)DeleteFileW(Wide(path).c_str()); }

  void SyncDirectory(const std::string& /*dir*/) override {}

  std::vector<std::string> ListDirectory(const std::string& dir) override {
    std::vector<std::string> names;
    std::wstring pattern = Wide(dir);
    if (pattern.empty()) return names;
    if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      names.push_back(win32::AnsiFromWide(entry.cFileName));
    } while (FindNextFileW(find, &entry) != 0);
    FindClose(find);
    return names;
  }

  long CurrentProcessId() override { return static_cast<long>(GetCurrentProcessId()); }

  bool ProcessAlive(long pid) override {
    if (pid <= 0 || static_cast<unsigned long long>(pid) > std::numeric_limits<DWORD>::max()) {
      return true;  // no single process: leave it alone
    }
    OwnedHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process.valid()) return GetLastError() != ERROR_INVALID_PARAMETER;
    // The id still names a process object while someone holds a handle to
    // it, also after it ended.
    DWORD code = 0;
    return GetExitCodeProcess(process.get(), &code) == 0 || code == STILL_ACTIVE;
  }

  AppendOutcome AppendWhole(const std::string& path, const std::string& data) override {
    if (data.size() > std::numeric_limits<DWORD>::max()) return AppendOutcome::Failed;
    const std::wstring wide = Wide(path);
    // Append access only: every write goes to the end of the file, after the
    // lines of any other writer. A pipe without a free instance fails at once.
    OwnedHandle h(CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return AppendOutcome::Failed;
    if (!IsRegular(h.get())) return AppendOutcome::NotRegular;
    DWORD wrote = 0;
    const BOOL ok =
        WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &wrote, nullptr);
    AppendOutcome outcome = AppendOutcome::Written;
    if (ok == 0 || wrote != data.size()) {
      outcome = AppendOutcome::Failed;
      if (wrote > 0) CutBack(h.get(), wide, wrote);
    }
    if (!h.Close()) outcome = AppendOutcome::Failed;
    return outcome;
  }

 private:
  // Our `wrote` bytes are the last of the file open as `appended`: cut them
  // off again, so the next line does not continue a torn one. The append
  // handle may not shorten the file, so a second handle does, once it is
  // sure to name the same file.
  static void CutBack(HANDLE appended, const std::wstring& path, DWORD wrote) {
    BY_HANDLE_FILE_INFORMATION mine{};
    if (GetFileInformationByHandle(appended, &mine) == 0) return;
    OwnedHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION other{};
    LARGE_INTEGER size{};
    if (!h.valid() || GetFileInformationByHandle(h.get(), &other) == 0 ||
        other.dwVolumeSerialNumber != mine.dwVolumeSerialNumber ||
        other.nFileIndexHigh != mine.nFileIndexHigh || other.nFileIndexLow != mine.nFileIndexLow ||
        GetFileSizeEx(h.get(), &size) == 0 || size.QuadPart < static_cast<LONGLONG>(wrote)) {
      return;
    }
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size.QuadPart - static_cast<LONGLONG>(wrote);
    (void)SetFileInformationByHandle(h.get(), FileEndOfFileInfo, &end, sizeof end);
  }

  FileHandle LockExclusive(const std::string& path, int timeoutMs) override {
    // Polled rather than waited on, so the wait is bounded.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    for (;;) {
      // Shared, so that others can open it to wait on it: the byte-range lock,
      // not the sharing, keeps them out. Deleted when the last handle closes;
      // until then it cannot be opened anew (access denied), which ends a
      // wait as well, and the loop tries again.
      HANDLE h =
          CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_ACCESS_DENIED || GetTickCount64() >= deadline) return kNoFile;
        Sleep(5);
        continue;
      }
      if (!IsRegular(h)) {
        CloseHandle(h);
        return kNoFile;
      }
      for (;;) {
        OVERLAPPED at{};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0) {
          return reinterpret_cast<FileHandle>(h);  // NOLINT
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() >= deadline) {
          CloseHandle(h);
          return kNoFile;
        }
        Sleep(5);
      }
    }
  }

  void Unlock(FileHandle lock, const std::string& path) override {
    (void)path;  // the file goes with its last handle (FILE_FLAG_DELETE_ON_CLOSE)
    if (lock == kNoFile) return;
    OVERLAPPED at{};
    (void)UnlockFileEx(Handle(lock), 0, 1, 0, &at);
    CloseHandle(Handle(lock));
  }
};

}  // namespace

FileSystem& PlatformFiles() {
  static Win32Files files;
  return files;
}

const char* PathSeparators() { return "/\\"; }

}  // namespace tq4::os
