// The file-system layer on POSIX systems (Linux, macOS).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "platform/os/FileSystem.h"

namespace tq4::os {

namespace {

int Fd(FileHandle file) { return static_cast<int>(file); }

class PosixFiles final : public FileSystem {
 public:
  ReadOutcome ReadRegularFile(const std::string& path, std::size_t maxBytes,
                              std::string& text) override {
    text.clear();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > maxBytes) {
      ::close(fd);
      return ReadOutcome::Failed;
    }
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || text.size() + static_cast<std::size_t>(n) > maxBytes) {
        ::close(fd);
        text.clear();
        return ReadOutcome::Failed;
      }
      if (n == 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadOutcome::Ok;
  }

  ReplaceTarget Inspect(const std::string& path) override {
    ReplaceTarget t;
    t.path = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      t.foreignLink = st.st_uid != ::geteuid() && st.st_uid != 0;
      char resolved[PATH_MAX];
      if (::realpath(path.c_str(), resolved) != nullptr) t.path = resolved;
    }
    if (::stat(t.path.c_str(), &st) != 0) {
      t.kind = errno == ENOENT ? ReplaceTarget::Missing : ReplaceTarget::Failed;
      return t;
    }
    if (!S_ISREG(st.st_mode)) {
      t.kind = ReplaceTarget::Other;
      return t;
    }
    t.kind = ReplaceTarget::Regular;
    // The owner's write bit decides even for root, whom permissions never
    // stop; faccessat with the effective ids covers a file of another owner.
    t.readOnly =
        (st.st_mode & S_IWUSR) == 0 || ::faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0;
    return t;
  }

  FileHandle CreateExclusive(const std::string& name, const std::string& like,
                             bool& nameTaken) override {
    struct stat st {};
    const bool copy = !like.empty() && ::stat(like.c_str(), &st) == 0;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                          copy ? static_cast<mode_t>(st.st_mode & 07777) : 0666);
    if (fd < 0) {
      nameTaken = errno == EEXIST;
      return kNoFile;
    }
    nameTaken = false;
    if (copy) {
      // The creation mode went through the umask; set the bits exactly, and
      // keep the owner where we may (root may, others keep their own).
      (void)::fchmod(fd, st.st_mode & 07777);
      // Only when it differs: a sandbox may forbid the call (systemd's @chown).
      if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
        (void)!::fchown(fd, st.st_uid, st.st_gid);
      }
    }
    return fd;
  }

  bool WriteAll(FileHandle file, const char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(Fd(file), data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool Flush(FileHandle file) override { return ::fsync(Fd(file)) == 0; }

  bool Close(FileHandle file) override { return ::close(Fd(file)) == 0; }

  bool ReplaceWith(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  void Remove(const std::string& path) override { (void)::unlink(path.c_str()); }

  void SyncDirectory(const std::string& dir) override {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
  }

  std::vector<std::string> ListDirectory(const std::string& dir) override {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
  }

  long CurrentProcessId() override { return static_cast<long>(::getpid()); }

  bool ProcessAlive(long pid) override {
    if (pid <= 0 || pid > INT_MAX) return true;  // no single process: leave it alone
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
  }

  AppendOutcome AppendWhole(const std::string& path, const std::string& data) override {
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of
    // waiting for one; a FIFO with a reader opens and is refused below.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return AppendOutcome::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return AppendOutcome::NotRegular;
    }
    ssize_t n;
    do {
      n = ::write(fd, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    AppendOutcome outcome = AppendOutcome::Written;
    if (n != static_cast<ssize_t>(data.size())) {
      outcome = AppendOutcome::Failed;
      // Our bytes are the last n of the file: cut them off again, so the next
      // line does not continue a torn one.
      if (n > 0 && ::fstat(fd, &st) == 0 && st.st_size >= n) {
        (void)!::ftruncate(fd, st.st_size - n);
      }
    }
    if (::close(fd) != 0) outcome = AppendOutcome::Failed;
    return outcome;
  }

  FileHandle LockExclusive(const std::string& path, int timeoutMs) override {
    // Polled rather than waited on, so the wait is bounded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // O_NOFOLLOW and O_NONBLOCK: a planted link or FIFO is refused, not
      // followed or waited on.
      const int fd = ::open(
          path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd < 0) return kNoFile;
      struct stat held {};
      if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
        ::close(fd);
        return kNoFile;
      }
      bool locked = false;
      for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
          locked = true;
          break;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!locked) {
        ::close(fd);
        return kNoFile;
      }
      // The holder before us removes the file as it lets go: ours only when
      // the path still names the file we locked.
      struct stat named {};
      if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
          named.st_ino == held.st_ino) {
        return fd;
      }
      ::close(fd);
    }
  }

  void Unlock(FileHandle lock, const std::string& path) override {
    if (lock == kNoFile) return;
    (void)::unlink(path.c_str());  // while still held: see LockExclusive
    ::close(Fd(lock));             // also lets go of the lock
  }
};

}  // namespace

FileSystem& PlatformFiles() {
  static PosixFiles files;
  return files;
}

const char* PathSeparators() { return "/"; }

}  // namespace tq4::os
