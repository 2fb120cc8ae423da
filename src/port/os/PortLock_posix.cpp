// The UUCP lock file of a serial device (/run/lock/LCK..ttyUSB0, the convention that
// terminal programs honour), and this process's record of the devices it holds, which
// SerialDevice::RemoveHeldLocks reads in a signal handler. Part of the POSIX backend
// of the serial-device layer (SerialDevice_posix.cpp); the lock directory can be moved
// for tests with TQ4_LOCK_DIR.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asm/termbits.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "port/os/PortHolder_posix.h"
#include "port/os/PortLock_posix.h"
#include "port/os/SerialDevice.h"

namespace tq4::os {
namespace {

// What the lock path holds, as far as a lock is concerned.
enum class LockKind : std::uint8_t {
  Missing,     // nothing there (any more)
  Pid,         // a regular file naming a process
  NoPid,       // a regular file naming none: empty or garbled
  NotRegular,  // a folder, FIFO, symbolic link, device or socket: no lock of anyone's
};

// Reads the lock at `path`: ten ASCII digits with a newline, or the old binary form
// of four bytes. Only a regular file is read, and never through a blocking open
// (anyone may plant a FIFO in the shared lock directory); a symbolic link is not
// followed. `pid` is set for LockKind::Pid.
LockKind ReadLock(const std::string& path, long& pid) {
  pid = -1;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? LockKind::Missing : LockKind::NotRegular;
  }
  if (!S_ISREG(st.st_mode)) {
    return LockKind::NotRegular;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT ? LockKind::Missing : LockKind::NotRegular;
  }
  // Swapped between the lstat and the open: the descriptor decides.
  char text[64];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    do {
      n = ::read(fd, text, sizeof text);
    } while (n < 0 && errno == EINTR);
  }
  ::close(fd);
  if (n < 0) {
    return LockKind::NotRegular;
  }
  const std::string_view t(text, static_cast<std::size_t>(n));
  // Four bytes that are not a short text ("123\n"): a binary process id, whose
  // bytes may well include a newline's (10 is 0x0A).
  if (t.size() == 4 && t.find_first_not_of(" 0123456789\n") != std::string_view::npos) {
    std::int32_t binary = 0;
    std::memcpy(&binary, t.data(), sizeof binary);
    pid = binary > 0 ? binary : -1;
    return pid > 0 ? LockKind::Pid : LockKind::NoPid;
  }
  std::size_t at = t.find_first_not_of(' ');
  long value = 0;
  bool digits = false;
  for (; at < t.size() && t[at] >= '0' && t[at] <= '9' && value < 100000000; ++at) {
    value = value * 10 + (t[at] - '0');
    digits = true;
  }
  pid = digits && value > 0 ? value : -1;
  return pid > 0 ? LockKind::Pid : LockKind::NoPid;
}

long ReadLockPid(const std::string& path) {
  long pid = -1;
  (void)ReadLock(path, pid);
  return pid;
}

bool ProcessAlive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// A lock file that names no process may be one that its writer has created and not
// yet filled in; only one at least this old is taken for stale.
constexpr int kUnnamedLockAgeSeconds = 2;

bool OlderThan(const std::string& path, int seconds) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_mtime + seconds <= ::time(nullptr);
}

// The devices this process holds open, for RemoveHeldLocks, which runs in a signal
// handler: fixed slots of plain values, claimed and freed through atomics, so that
// the handler needs no allocation and no lock. `path` is the lock file, or "".
struct HeldDevice {
  std::atomic<bool> used{false};
  int fd = -1;
  bool exclusive = false;
  pid_t guard = 0;  // the helper that clears the flag should we die, or 0
  char path[PATH_MAX] = {};
};
HeldDevice g_held[8];
std::mutex g_heldMutex;  // between threads that open and close ports

// ReadLockPid with async-signal-safe calls only, for the ten-digit form this
// process writes.
long ReadOwnLockPid(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  char text[16];
  struct stat st {};
  const ssize_t n =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, text, sizeof text) : -1;
  ::close(fd);
  long pid = 0;
  for (ssize_t i = 0; i < n && pid < 100000000; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      pid = pid * 10 + (text[i] - '0');
    } else if (text[i] != ' ' || pid != 0) {
      break;
    }
  }
  return pid > 0 ? pid : -1;
}

}  // namespace

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// /run/lock where the system has it, else /var/lock.
std::string LockDir() {
  struct stat st {};
  const bool run = ::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode);
  return EnvOr("TQ4_LOCK_DIR", run ? "/run/lock" : "/var/lock");
}

// "LCK..ttyUSB0" for /dev/ttyUSB0; deeper names keep their path with '_' for '/'.
std::string LockName(const std::string& device) {
  std::string rel = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
  for (char& c : rel) {
    if (c == '/') c = '_';
  }
  return "LCK.." + rel;
}

void RememberHeld(int fd, bool exclusive, pid_t guard, const std::string& lockPath) {
  const std::lock_guard<std::mutex> lock(g_heldMutex);
  for (HeldDevice& slot : g_held) {
    if (!slot.used.load(std::memory_order_relaxed)) {
      slot.fd = fd;
      slot.exclusive = exclusive;
      slot.guard = guard;
      const std::size_t n = lockPath.size() < PATH_MAX ? lockPath.size() : 0;
      std::memcpy(slot.path, lockPath.c_str(), n);
      slot.path[n] = '\0';
      slot.used.store(true, std::memory_order_release);
      return;
    }
  }
}

void UpdateHeldGuard(int fd, pid_t guard) {
  const std::lock_guard<std::mutex> lock(g_heldMutex);
  for (HeldDevice& slot : g_held) {
    if (slot.used.load(std::memory_order_relaxed) && slot.fd == fd) {
      // Off the record while it changes, so the handler never sees half of it.
      slot.used.store(false, std::memory_order_release);
      slot.guard = guard;
      slot.used.store(true, std::memory_order_release);
    }
  }
}

void ForgetHeld(int fd) {
  const std::lock_guard<std::mutex> lock(g_heldMutex);
  for (HeldDevice& slot : g_held) {
    if (slot.used.load(std::memory_order_relaxed) && slot.fd == fd) {
      slot.used.store(false, std::memory_order_release);
    }
  }
}

// Takes the UUCP lock of `device`. A lock of a live process refuses the open; a lock
// whose process is gone is removed and taken. Where no lock can be written (no such
// directory, no permission, a stale lock this user may not remove) the device is used
// without one, as terminal programs do.
// On success `lockPath` is the lock to remove at close, or empty.
bool TakeUucpLock(const std::string& device, const std::string& shown, std::string& lockPath,
                  TPortOpenError& error) {
  lockPath.clear();
  const std::string dir = LockDir();
  const std::string path = dir + "/" + LockName(device);
  char text[16] = {};
  std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
  // Written under a name of our own and linked into place, so nobody ever reads a
  // half-written lock and two programs cannot both take it.
  const std::string temp = dir + "/LTMP." + std::to_string(::getpid());
  for (int attempt = 0; attempt < 3; ++attempt) {
    (void)::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      return true;  // no lock directory we may write to
    }
    const bool written = ::write(fd, text, 11) == 11;
    ::close(fd);
    const int linked = written ? ::link(temp.c_str(), path.c_str()) : -1;
    const int err = errno;
    (void)::unlink(temp.c_str());
    if (linked == 0) {
      lockPath = path;
      return true;
    }
    if (!written || err != EEXIST) {
      return true;
    }
    long owner = -1;
    const LockKind kind = ReadLock(path, owner);
    if (kind == LockKind::Missing) {
      continue;  // removed meanwhile: try again
    }
    if (kind == LockKind::NotRegular) {
      // A folder, FIFO or link planted where the lock belongs is nobody's lock, and
      // only its owner may remove it from the sticky directory: the device is used
      // without a lock of ours, as where none can be written.
      return true;
    }
    if (owner < 0 && !OlderThan(path, kUnnamedLockAgeSeconds)) {
      error = {EBUSY, shown + " is locked by " + path + ", which names no process"};
      return false;
    }
    // An empty or garbled lock names no process that could hold the device: stale,
    // as much as one whose process has ended.
    if (owner > 0 && owner != ::getpid() && ProcessAlive(owner)) {
      // The program named too, where its process can be seen.
      const std::string program = ProgramOf(owner);
      error = {EBUSY, shown + " is locked by process " + std::to_string(owner) +
                          (program.empty() ? "" : ", " + ProgramName(program)) + " (" + path + ")"};
      return false;
    }
    // Stale: no process, or one that has ended. In the shared, sticky lock
    // directory only its owner may remove it; a stale lock of another user guards
    // nothing, so the device is used without a lock of ours, as where none can be
    // written.
    if (::unlink(path.c_str()) != 0 && (errno == EACCES || errno == EPERM)) {
      return true;
    }
  }
  error = {EBUSY, shown + ": cannot take the lock " + path};
  return false;
}

// Removes our lock, as long as it still names this process.
void DropUucpLock(std::string& lockPath) {
  if (!lockPath.empty() && ReadLockPid(lockPath) == ::getpid()) {
    (void)::unlink(lockPath.c_str());
  }
  lockPath.clear();
}

void SerialDevice::RemoveHeldLocks() {
  for (HeldDevice& slot : g_held) {
    if (!slot.used.load(std::memory_order_acquire)) continue;
    // The exclusive flag belongs to the terminal and would outlive this process
    // while another one (a pseudo-terminal's other side) keeps it open.
    if (slot.exclusive) (void)::ioctl(slot.fd, TIOCNXCL);
    // Its helper would clear the flag again as this process ends, perhaps after
    // another program has set its own.
    if (slot.guard > 0) (void)::kill(slot.guard, SIGKILL);
    if (slot.path[0] != '\0' && ReadOwnLockPid(slot.path) == ::getpid()) {
      (void)::unlink(slot.path);
    }
  }
}

}  // namespace tq4::os
