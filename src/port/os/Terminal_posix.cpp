// Raw mode and the search for other holders of a terminal (see Terminal.h).
//
// The search reads the process table through directory handles: /proc is opened once,
// each process's descriptor folder relative to it, and each descriptor is compared by
// the device number of what it opens (fstatat through the descriptor's link), so no
// path is built and no link text read. Processes without a program (kernel threads,
// zombies) are passed over by one readlinkat of their "exe", where this user may read
// them at all (root); for others an open of their descriptor folder fails at once.
// Several threads may share one walk (TerminalHolderSearch).
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "port/os/Terminal.h"
#include "port/os/TermiosRaw.h"

namespace tq4::os {

bool SetTerminalRaw(int fd) {
  termios2 tio{};
  if (::ioctl(fd, TCGETS2, &tio) != 0) {
    return false;
  }
  MakeRaw(tio);
  return ::ioctl(fd, TCSETS2, &tio) == 0;
}

namespace {

// Room for a path under /proc made of two directory entry names ("PID/fdinfo/FD"):
// the names are numbers in practice, but an entry name may be NAME_MAX long.
constexpr std::size_t kPathRoom = 2 * NAME_MAX + 16;

// Calls `entry(name)` for each entry of the directory `dir` until it returns true;
// returns whether one did.
template <typename F>
bool AnyEntry(int dir, F entry) {
  alignas(dirent64) char buf[16384];
  for (;;) {
    const ssize_t n = ::getdents64(dir, buf, sizeof buf);
    if (n <= 0) {
      return false;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf + at);
      at += d->d_reclen;
      if (d->d_name[0] != '.' && entry(d->d_name)) {
        return true;
      }
    }
    // The process file system fills the buffer as far as entries go: one that left
    // room for another entry of the longest name was the whole rest of the folder.
    if (static_cast<std::size_t>(n) + sizeof(dirent64) + 256 < sizeof buf) {
      return false;
    }
  }
}

// Reads up to `size - 1` bytes of `path` below `dir` into `text`, ended by a zero.
bool ReadSmall(int dir, const char* path, char* text, std::size_t size) {
  const int fd = ::openat(dir, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  ssize_t n = 0;
  do {
    n = ::read(fd, text, size - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  text[n > 0 ? n : 0] = '\0';
  return n > 0;
}

// Whether descriptor `fd` of process `pid` was opened with O_PATH, which does not open
// the device.
bool PathOnly(int proc, const char* pid, const char* fd) {
  char path[kPathRoom];
  std::snprintf(path, sizeof path, "%s/fdinfo/%s", pid, fd);
  char text[256];
  if (!ReadSmall(proc, path, text, sizeof text)) {
    return false;
  }
  const char* flags = std::strstr(text, "flags:");
  return flags != nullptr && (std::strtoul(flags + 6, nullptr, 8) & O_PATH) != 0;
}

bool Holds(int proc, const char* pid, dev_t rdev, bool passOverKernelThreads) {
  char path[kPathRoom];
  // Kernel threads and zombies have no program (ENOENT) and hold nothing.
  std::snprintf(path, sizeof path, "%s/exe", pid);
  char exe[1];
  if (passOverKernelThreads && ::readlinkat(proc, path, exe, sizeof exe) < 0 && errno == ENOENT) {
    return false;
  }
  std::snprintf(path, sizeof path, "%s/fd", pid);
  const int fds = ::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) {
    return false;
  }
  const bool holds = AnyEntry(fds, [&](const char* fd) {
    struct stat st {};
    return ::fstatat(fds, fd, &st, 0) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev &&
           !PathOnly(proc, pid, fd);
  });
  ::close(fds);
  return holds;
}

}  // namespace

TerminalHolderSearch::TerminalHolderSearch(dev_t rdev, const std::string& procRoot, pid_t alsoSkip)
    : rdev_(rdev),
      proc_(::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      self_(::getpid()),
      skip_(alsoSkip),
      // Only a user who may read every process's descriptors meets kernel threads
      // there: for anyone else they are closed like other users' processes, and the
      // look for a program would cost every process a call for nothing.
      kernelThreadsReadable_(::geteuid() == 0) {}

TerminalHolderSearch::~TerminalHolderSearch() {
  if (proc_ >= 0) ::close(proc_);
}

std::size_t TerminalHolderSearch::Processes() const {
  // The process file system counts its processes among the links of its root folder
  // (a folder's links are its subfolders and two more elsewhere).
  struct stat st {};
  return proc_ >= 0 && ::fstat(proc_, &st) == 0 && st.st_nlink > 2 ? st.st_nlink - 2 : 0;
}

void TerminalHolderSearch::Look() {
  if (proc_ < 0) {
    return;
  }
  // The threads share the folder's read position: each read hands a thread a few
  // processes that no other thread gets, so the table is never listed first.
  alignas(dirent64) char buf[kChunk];
  while (found_.load(std::memory_order_relaxed) == 0) {
    const ssize_t n = ::getdents64(proc_, buf, sizeof buf);
    if (n <= 0) {
      return;
    }
    for (ssize_t at = 0; at < n && found_.load(std::memory_order_relaxed) == 0;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf + at);
      at += d->d_reclen;
      long pid = 0;
      for (const char* c = d->d_name; *c != '\0' && pid >= 0; ++c) {
        pid = *c >= '0' && *c <= '9' && pid <= 100000000 ? pid * 10 + (*c - '0') : -1;
      }
      if (pid > 0 && pid != self_ && pid != skip_ &&
          Holds(proc_, d->d_name, rdev_, kernelThreadsReadable_)) {
        long none = 0;
        (void)found_.compare_exchange_strong(none, pid);
      }
    }
  }
}

long TerminalHolderSearch::Holder(std::string& command) const {
  command.clear();
  const long found = found_.load();
  if (found == 0) {
    return 0;
  }
  char path[kPathRoom];
  std::snprintf(path, sizeof path, "%ld/comm", found);
  char text[64];
  if (ReadSmall(proc_, path, text, sizeof text)) {
    command = text;
    if (!command.empty() && command.back() == '\n') command.pop_back();
  }
  return found;
}

long FindTerminalHolder(dev_t rdev, const std::string& procRoot, std::string& command,
                        pid_t alsoSkip) {
  TerminalHolderSearch search(rdev, procRoot, alsoSkip);
  search.Look();
  return search.Holder(command);
}

}  // namespace tq4::os
