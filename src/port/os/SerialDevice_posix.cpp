// POSIX (Linux) backend of the serial-device layer: a tty opened non-blocking for
// exclusive use, the line block mapped onto termios in raw mode (arbitrary rates
// through termios2), poll() on the device and on an eventfd that Wake signals, and
// the modem lines through TIOCMGET.
//
// Only a character device that answers the terminal ioctls is accepted, so a request
// is never written into a file, a disk, a FIFO or /dev/zero. Exclusive use follows
// the terminal programs' conventions: the UUCP lock file in /run/lock (or /var/lock),
// and a look through /proc/*/fd for another process that has the device open. Both
// places can be moved for tests with TQ4_LOCK_DIR and TQ4_PROC_ROOT.
//
// <asm/termbits.h> (termios2, BOTHER) cannot live beside <termios.h>, so this file
// uses the kernel's ioctl interface only and never includes <termios.h>.
#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "port/os/SerialDevice.h"
#include "port/os/Terminal.h"
#include "port/os/TermiosRaw.h"

namespace tq4::os {
namespace {

using Clock = std::chrono::steady_clock;

// How often the modem lines are re-read on a device that reports them.
constexpr std::chrono::milliseconds kLinePeriod{100};

std::string ErrnoText(int err) {
  char buf[256] = {};
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(err);
}

// "COMn" (n >= 1, any letter case) is the n-th serial port, /dev/ttyS<n-1>; any other
// name is a path.
std::string DevicePath(const std::string& name) {
  if (name.size() > 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(name[2])) == 'M' && name.size() <= 12) {
    unsigned long long n = 0;
    bool digits = true;
    for (std::size_t i = 3; i < name.size(); ++i) {
      const char c = name[i];
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits && n >= 1) {
      return "/dev/ttyS" + std::to_string(n - 1);
    }
  }
  return name;
}

// ---------------------------------------------------------------------------
// Exclusive use beyond our own flock: the UUCP lock file and other processes'
// descriptors.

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

std::string ProcRoot() { return EnvOr("TQ4_PROC_ROOT", "/proc"); }

// "LCK..ttyUSB0" for /dev/ttyUSB0; deeper names keep their path with '_' for '/'.
std::string LockName(const std::string& device) {
  std::string rel = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
  for (char& c : rel) {
    if (c == '/') c = '_';
  }
  return "LCK.." + rel;
}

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

void ForgetHeld(int fd) {
  const std::lock_guard<std::mutex> lock(g_heldMutex);
  for (HeldDevice& slot : g_held) {
    if (slot.used.load(std::memory_order_relaxed) && slot.fd == fd) {
      slot.used.store(false, std::memory_order_release);
    }
  }
}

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
      error = {EBUSY, shown + " is locked by process " + std::to_string(owner) + " (" + path + ")"};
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

// A pseudo-terminal (UNIX98 slave) lives on while its other side is open, and its
// exclusive flag with it: a process killed while it held the flag would lock every
// later open out (all but root's). A real serial device drops the flag at its last
// close.
bool IsPseudoTerminal(dev_t rdev) { return major(rdev) >= 136 && major(rdev) <= 143; }

// A helper process that clears the exclusive flag of a pseudo-terminal when this
// process ends without clearing it (SIGKILL, a crash): it holds a copy of the
// terminal's descriptor and the read end of a pipe whose write end only this process
// has, and wakes at end of file, which comes when this process ends. A port that
// closes in order stops it first (SIGKILL), so it never clears a flag set later by
// another program.
class ExclusiveGuard {
 public:
  ExclusiveGuard() = default;
  ExclusiveGuard(const ExclusiveGuard&) = delete;
  ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;
  ~ExclusiveGuard() { Stop(); }

  void Start(int tty) {
    Stop();
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      return;
    }
    // Signals stay blocked in the helper, so no handler of this program runs there,
    // and a Ctrl+C to the process group does not end it before this process.
    sigset_t all;
    sigset_t before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t child = ::fork();
    if (child == 0) {
      // Only async-signal-safe calls here: other threads of the parent do not exist.
      const int a = tty < p[0] ? tty : p[0];
      const int b = tty < p[0] ? p[0] : tty;
      if (a > 0) (void)::close_range(0, static_cast<unsigned>(a - 1), 0);
      if (b > a + 1)
        (void)::close_range(static_cast<unsigned>(a + 1), static_cast<unsigned>(b - 1), 0);
      (void)::close_range(static_cast<unsigned>(b + 1), ~0U, 0);
      char c = 0;
      ssize_t n = 0;
      do {
        n = ::read(p[0], &c, 1);
      } while (n < 0 && errno == EINTR);
      if (n == 0) {
        (void)::ioctl(tty, TIOCNXCL);
      }
      ::close(tty);  // held no longer than needed: a holder to others' checks
      ::_exit(0);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(p[0]);
    if (child < 0) {
      ::close(p[1]);
      return;
    }
    pid_ = child;
    pipe_ = p[1];
  }

  // Ends the helper without letting it touch the flag.
  void Stop() {
    if (pid_ <= 0) {
      return;
    }
    (void)::kill(pid_, SIGKILL);
    (void)::waitpid(pid_, nullptr, 0);
    ::close(pipe_);
    pid_ = 0;
    pipe_ = -1;
  }

  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int pipe_ = -1;
};

// Signal that ends a helper thread's TIOCMIWAIT; its handler does nothing.
int LineWaitSignal() { return SIGRTMIN + 4; }
// Whether the signal is ours to use; a program that has its own use for it keeps it,
// and the modem lines are then polled.
bool InstallLineWaitSignal() {
  static const bool installed = [] {
    struct sigaction current {};
    if (::sigaction(LineWaitSignal(), nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        (current.sa_flags & SA_SIGINFO) == 0) {
      struct sigaction act {};
      act.sa_handler = [](int) {};
      ::sigemptyset(&act.sa_mask);
      act.sa_flags = 0;  // no SA_RESTART: the ioctl returns EINTR
      return ::sigaction(LineWaitSignal(), &act, nullptr) == 0;
    }
    return false;
  }();
  return installed;
}

// The standard rate constants; other rates go through BOTHER.
speed_t StandardRate(std::uint32_t rate) {
  switch (rate) {
    case 50:
      return B50;
    case 75:
      return B75;
    case 110:
      return B110;
    case 134:
      return B134;
    case 150:
      return B150;
    case 200:
      return B200;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 500000:
      return B500000;
    case 576000:
      return B576000;
    case 921600:
      return B921600;
    case 1000000:
      return B1000000;
    case 1152000:
      return B1152000;
    case 1500000:
      return B1500000;
    case 2000000:
      return B2000000;
    case 2500000:
      return B2500000;
    case 3000000:
      return B3000000;
    case 3500000:
      return B3500000;
    case 4000000:
      return B4000000;
    default:
      return BOTHER;
  }
}

class PosixSerialDevice final : public SerialDevice {
 public:
  PosixSerialDevice() {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    lineFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }

  ~PosixSerialDevice() override {
    Close();
    for (const int fd : {wakeFd_, lineFd_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool Open(const std::string& name, TPortOpenError& error) override {
    Close();
    // A port name holds at most 254 bytes (255 with its terminator); longer
    // names are refused rather than cut to a different device.
    if (name.size() > 254) {
      error = {ENAMETOOLONG, "port name longer than 254 bytes"};
      return false;
    }
    if (name.find('\0') != std::string::npos) {
      error = {EINVAL, "port name contains a zero byte"};
      return false;
    }
    if (wakeFd_ < 0) {
      error = {errno != 0 ? errno : EMFILE, "eventfd: cannot create the wake-up signal"};
      return false;
    }
    const std::string path = DevicePath(name);
    const std::string notSerial = name + " is not a serial port";
    // Anything but a character device is refused before it is even opened: opening a
    // FIFO or some devices has effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode)) {
      error = {ENOTTY, notSerial};
      return false;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      error = {err, path + ": " + ErrnoText(err)};
      if (err == EBUSY && ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        ExclusiveRefusal(name, st.st_rdev, error);
      }
      return false;
    }
    // The device must answer the terminal ioctls (/dev/null, /dev/zero and the like
    // do not); checked on the open descriptor, so a path swapped meanwhile is caught.
    termios2 probe{};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::ioctl(fd, TCGETS2, &probe) != 0) {
      ::close(fd);
      error = {ENOTTY, notSerial};
      return false;
    }
    // Exclusive use: flock keeps out every program that honours it (ourselves
    // included); TIOCEXCL, set as soon as the flock is ours, refuses every later
    // open but root's; the UUCP lock is what terminal programs honour; a program
    // that has the device open already is seen in /proc, where its descriptors may
    // be read (this user's processes; every process for root).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      error = {err, path + ": " +
                        (err == EWOULDBLOCK ? std::string("in use by another program")
                                            : ErrnoText(err))};
      return false;
    }
    // Already exclusive, and only root gets this far: a program that has it open has
    // shut others out, and its flag is left alone. A flag that no living process
    // holds was left by a program that ended without clearing it, and guards
    // nothing; root sees every process, so it can tell.
    int alreadyExclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &alreadyExclusive) == 0 && alreadyExclusive != 0) {
      std::string command;
      if (FindTerminalHolder(st.st_rdev, ProcRoot(), command) != 0) {
        ::close(fd);
        error = {EBUSY, name + " is in exclusive use by another program"};
        return false;
      }
      (void)::ioctl(fd, TIOCNXCL);
    }
    exclusive_ = ::ioctl(fd, TIOCEXCL) == 0;
    if (exclusive_ && IsPseudoTerminal(st.st_rdev)) {
      guard_.Start(fd);
    }
    // The look for other holders runs beside the rest of the set-up (the lock file,
    // the line settings) and is waited for before the first byte goes out.
    holderPid_ = 0;
    holderCommand_.clear();
    const auto lookForHolder = [this, rdev = st.st_rdev, skip = guard_.Pid()] {
      holderPid_ = FindTerminalHolder(rdev, ProcRoot(), holderCommand_, skip);
    };
    try {
      holderCheck_ = std::thread(lookForHolder);
    } catch (const std::system_error&) {
      lookForHolder();  // no thread to be had: looked for here, before the set-up
    }
    const auto refuse = [&](const TPortOpenError& why) {
      ForgetHeld(fd);
      AwaitHolderCheck();
      guard_.Stop();
      if (exclusive_) (void)::ioctl(fd, TIOCNXCL);
      exclusive_ = false;
      ::close(fd);
      error = why;
      return false;
    };
    char real[PATH_MAX] = {};
    const std::string device = ::realpath(path.c_str(), real) != nullptr ? real : path;
    // Known to the signal handler before the lock is taken: a SIGINT or SIGTERM
    // from here on, even one that comes just as the lock is linked into place or
    // while the port is still being set up, removes it. The handler removes only
    // a lock that names this process, so naming the lock before it is ours (or
    // where it never becomes ours) is safe.
    RememberHeld(fd, exclusive_, guard_.Pid(), LockDir() + "/" + LockName(device));
    TPortOpenError lockError;
    if (!TakeUucpLock(device, name, lockPath_, lockError)) {
      return refuse(lockError);
    }
    shownName_ = name;
    int bits = 0;
    modemLines_ = ::ioctl(fd, TIOCMGET, &bits) == 0;
    serial_icounter_struct counts{};
    haveCounts_ = ::ioctl(fd, TIOCGICOUNT, &counts) == 0;
    counts_ = counts;
    lineErrors_ = 0;
    errorBackoff_ = false;
    nextLineTick_ = Clock::now() + kLinePeriod;
    applied_ = TDcb{};
    haveApplied_ = false;
    rs485Set_ = false;
    rtsToggleBySoftware_ = false;
    ctsGate_ = false;
    fd_.store(fd);
    StartLineWaiter(fd);
    return true;
  }

  bool FinishOpen(TPortOpenError& error) override {
    if (fd_.load() < 0) {
      return false;
    }
    if (const long holder = AwaitHolderCheck(); holder != 0) {
      error = {EBUSY, shownName_ + " is open in " +
                          (holderCommand_.empty() ? "another program" : holderCommand_) +
                          " (process " + std::to_string(holder) + ")"};
      Close();
      return false;
    }
    return true;
  }

  bool Configure(const TDcb& dcb) override {
    const int fd = fd_.load();
    if (fd < 0) {
      return false;
    }
    applied_ = dcb;
    haveApplied_ = true;
    bool ok = true;
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0) {
      return false;  // not a terminal: nothing to configure
    }
    MakeRaw(tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS |
                                          CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= CLOCAL | CREAD;
    switch (dcb.ByteSize) {
      case 5:
        tio.c_cflag |= CS5;
        break;
      case 6:
        tio.c_cflag |= CS6;
        break;
      case 7:
        tio.c_cflag |= CS7;
        break;
      case 8:
        tio.c_cflag |= CS8;
        break;
      default:
        tio.c_cflag |= CS8;
        ok = false;
    }
    switch (static_cast<TParitys>(dcb.Parity)) {
      case TParitys::None:
        break;
      case TParitys::Odd:
        tio.c_cflag |= PARENB | PARODD;
        break;
      case TParitys::Even:
        tio.c_cflag |= PARENB;
        break;
      case TParitys::Mark:
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
      case TParitys::Space:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
      default:
        ok = false;
    }
    // One and a half stop bits do not exist here; two is the nearest.
    if (dcb.StopBits == static_cast<std::uint8_t>(TStopBits::OneAndHalf) ||
        dcb.StopBits == static_cast<std::uint8_t>(TStopBits::Two)) {
      tio.c_cflag |= CSTOPB;
    } else if (dcb.StopBits != static_cast<std::uint8_t>(TStopBits::One)) {
      ok = false;
    }
    const std::uint32_t flags = dcb.Flags;
    const unsigned dtrControl = (flags >> 4) & 3U;
    const unsigned rtsControl = (flags >> 12) & 3U;
    // CRTSCTS hands RTS to the driver as well, so it stands for RTS handshaking only.
    // CTS flow alone leaves RTS to its own setting; Write then waits for CTS itself.
    const bool rtsHandshake = rtsControl == static_cast<unsigned>(TRTSControl::RTS_HANDHSAKE);
    if (rtsHandshake) {
      tio.c_cflag |= CRTSCTS;
    }
    ctsGate_ = (flags & 0x4U) != 0 && !rtsHandshake;
    if ((flags & 0x100U) != 0) {
      tio.c_iflag |= IXON;
    }
    if ((flags & 0x200U) != 0) {
      tio.c_iflag |= IXOFF;
    }
    tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    const speed_t speed = StandardRate(dcb.BaudRate);
    tio.c_cflag |= speed | (speed << IBSHIFT);
    tio.c_ispeed = dcb.BaudRate;
    tio.c_ospeed = dcb.BaudRate;
    if (::ioctl(fd, TCSETS2, &tio) != 0) {
      ok = false;
    }
    // DTR and RTS lines; a pseudo-terminal has none and refuses, which is harmless.
    int dtr = TIOCM_DTR;
    const bool dtrOn = dtrControl != static_cast<unsigned>(TDTRControl::DTR_DISABLE);
    (void)::ioctl(fd, dtrOn ? TIOCMBIS : TIOCMBIC, &dtr);
    // RTS on while sending: the driver's RS-485 mode where it has one, else Write
    // raises RTS around each write. Either way RTS rests low.
    const bool toggle = rtsControl == static_cast<unsigned>(TRTSControl::RTS_TOGGLE);
    SetRs485(fd, toggle);
    rtsToggleBySoftware_ = toggle && !rs485Set_;
    if (!rtsHandshake && !rs485Set_) {
      int rts = TIOCM_RTS;
      const bool rtsOn = rtsControl == static_cast<unsigned>(TRTSControl::RTS_ENABLE);
      (void)::ioctl(fd, rtsOn ? TIOCMBIS : TIOCMBIC, &rts);
    }
    return ok;
  }

  bool CurrentDcb(TDcb& dcb) const override {
    if (fd_.load() < 0 || !haveApplied_) {
      return false;
    }
    dcb = applied_;
    return true;
  }

  bool IsOpen() const override { return fd_.load() >= 0; }

  void Close() override {
    AwaitHolderCheck();
    StopLineWaiter();
    const int fd = fd_.exchange(-1);
    if (fd < 0) {
      return;
    }
    ForgetHeld(fd);
    guard_.Stop();
    // Output still queued is dropped: a line stalled by flow control would otherwise
    // hold the close for the driver's closing wait (30 s by default).
    (void)::ioctl(fd, TCFLSH, TCOFLUSH);
    if (rs485Set_) {
      (void)::ioctl(fd, TIOCSRS485, &rs485Saved_);
      rs485Set_ = false;
    }
    // Clear the exclusive flag: it belongs to the tty, not to this descriptor, and
    // would otherwise outlive us while someone else holds the tty open.
    if (exclusive_) {
      (void)::ioctl(fd, TIOCNXCL);
    }
    ::close(fd);  // also releases the flock
    DropUucpLock(lockPath_);
    exclusive_ = false;
    modemLines_ = false;
    haveApplied_ = false;
  }

  bool Write(const std::string& data, int timeoutMs) override {
    const int fd = fd_.load();
    if (fd < 0 || AwaitHolderCheck() != 0) {
      return false;  // nothing goes to a device that another program has open
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (ctsGate_ && !WaitForCts(fd, deadline)) {
      return false;  // CTS stayed off for the whole write time-out
    }
    int rts = TIOCM_RTS;
    if (rtsToggleBySoftware_) {
      (void)::ioctl(fd, TIOCMBIS, &rts);
    }
    const bool written = WriteAll(fd, data, deadline);
    if (rtsToggleBySoftware_) {
      (void)::ioctl(fd, TCSBRK, 1);  // wait until the bytes have left, then drop RTS
      (void)::ioctl(fd, TIOCMBIC, &rts);
    }
    return written;
  }

  bool WriteAll(int fd, const std::string& data, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno != EAGAIN) {
        return false;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        return false;  // the write time-out passed
      }
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
        return false;
      }
      if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return false;
      }
    }
    return true;
  }

  bool Flush() override {
    const int fd = fd_.load();
    if (fd < 0) {
      return false;
    }
    // TCSBRK with a non-zero argument waits until the output has been sent (tcdrain).
    return ::ioctl(fd, TCSBRK, 1) == 0;
  }

  std::uint32_t Wait() override {
    const int fd = fd_.load();
    pollfd p[3] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {lineFd_, POLLIN, 0}};
    if (errorBackoff_) {
      // poll reports an error condition as long as it lasts; a short pause keeps a
      // lasting one from keeping the thread busy.
      errorBackoff_ = false;
      pollfd w{wakeFd_, POLLIN, 0};
      if (::poll(&w, 1, 20) > 0) {
        return wrWoken;
      }
    }
    // The line timer runs only where the modem lines are read and no helper thread
    // waits for their changes.
    int timeout = -1;
    if (modemLines_ && !lineWaiterActive_.load()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextLineTick_ - Clock::now())
              .count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    const int n = ::poll(p, 3, timeout);
    std::uint32_t seen = wrNone;
    if (n < 0) {
      return seen;  // EINTR: the caller simply waits again
    }
    if ((p[1].revents & POLLIN) != 0) {
      seen |= wrWoken;
    }
    if ((p[2].revents & POLLIN) != 0) {
      std::uint64_t value = 0;
      (void)!::read(lineFd_, &value, sizeof value);
      seen |= wrLineTick;
    }
    if ((p[0].revents & POLLIN) != 0) {
      seen |= wrReadable;
    }
    if ((p[0].revents & (POLLHUP | POLLNVAL)) != 0) {
      seen |= wrHangup;
    } else if ((p[0].revents & POLLERR) != 0) {
      // An error on a device that still answers is a line error, not a hang-up.
      termios2 probe{};
      if (::ioctl(fd, TCGETS2, &probe) != 0) {
        seen |= wrHangup;
      } else {
        seen |= wrError;
        errorBackoff_ = true;
      }
    }
    if (modemLines_ && !lineWaiterActive_.load() && Clock::now() >= nextLineTick_) {
      seen |= wrLineTick;
      nextLineTick_ = Clock::now() + kLinePeriod;
    }
    if ((seen & (wrReadable | wrLineTick | wrError)) != 0 && CountLineErrors(fd)) {
      seen |= wrError;
    }
    return seen;
  }

  std::uint32_t TakeLineErrors() override {
    const std::uint32_t errors = lineErrors_;
    lineErrors_ = 0;
    return errors;
  }

  bool PurgeInput() override {
    const int fd = fd_.load();
    return fd >= 0 && ::ioctl(fd, TCFLSH, TCIFLUSH) == 0;
  }

  void Wake() override {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }

  void ResetWake() override {
    std::uint64_t value = 0;
    (void)!::read(wakeFd_, &value, sizeof value);
  }

  ReadStatus Read(std::string& out) override {
    const int fd = fd_.load();
    char buf[4096];
    // Everything queued, in one read of at most one buffer (4 KB), so a fast source
    // cannot make a burst grow without bound between the caller's checks.
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        return ReadStatus::Data;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        return ReadStatus::WouldBlock;
      }
      // End of file or EIO: the other side hung up or the adapter was unplugged.
      return ReadStatus::Gone;
    }
  }

  void Pause(int microseconds) override {
    pollfd p{wakeFd_, POLLIN, 0};
    const timespec span{microseconds / 1'000'000, (microseconds % 1'000'000) * 1000L};
    (void)::ppoll(&p, 1, &span, nullptr);
  }

  ReadStatus ReadWithin(int timeoutMs, std::string& out) override {
    const int fd = fd_.load();
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(p, 2, timeoutMs) <= 0 || (p[1].revents & POLLIN) != 0) {
      return ReadStatus::WouldBlock;
    }
    if ((p[0].revents & POLLIN) == 0) {
      return (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? ReadStatus::Gone
                                                                  : ReadStatus::WouldBlock;
    }
    return Read(out);
  }

  ModemLines GetModemLines() override {
    ModemLines lines;
    const int fd = fd_.load();
    int bits = 0;
    if (fd < 0 || ::ioctl(fd, TIOCMGET, &bits) != 0) {
      return lines;  // a pseudo-terminal answers ENOTTY
    }
    lines.valid = true;
    lines.cts = (bits & TIOCM_CTS) != 0;
    lines.dsr = (bits & TIOCM_DSR) != 0;
    lines.ring = (bits & TIOCM_RNG) != 0;
    lines.rlsd = (bits & TIOCM_CAR) != 0;
    return lines;
  }

  void Release() override {
    const int fd = fd_.load();
    if (fd < 0) {
      return;
    }
    AwaitHolderCheck();
    StopLineWaiter();
    ForgetHeld(fd);
    guard_.Stop();
    DropUucpLock(lockPath_);
    // /dev/null takes the terminal's place under the same descriptor number: the
    // terminal and its lock are let go at once, while a write from the owner's side
    // still goes to a harmless file rather than to a number the system has reused.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
      return;  // keeps the device until Close, as before
    }
    (void)::dup3(null, fd, O_CLOEXEC);
    ::close(null);
  }

 private:
  // Waits for the look for another holder, if one runs; the holder found, or 0.
  long AwaitHolderCheck() {
    if (holderCheck_.joinable()) {
      holderCheck_.join();
    }
    return holderPid_;
  }

  // The reason for an open that the terminal refused with EBUSY (its exclusive flag,
  // for anyone but root): the program that holds it, where one of this user's can be
  // seen, or that none can.
  static void ExclusiveRefusal(const std::string& name, dev_t rdev, TPortOpenError& error) {
    std::string command;
    if (const long holder = FindTerminalHolder(rdev, ProcRoot(), command); holder != 0) {
      error.Message = name + " is open in " + (command.empty() ? "another program" : command) +
                      " (process " + std::to_string(holder) + ")";
    } else {
      error.Message = name +
                      " is in exclusive use, and no process of this user holds it: the flag "
                      "was left by a program of another user, or one that ended (root may "
                      "open it and clears a flag that nobody holds)";
    }
  }

  // Waits up to `deadline` for CTS, for CTS flow control without RTS handshaking.
  static bool WaitForCts(int fd, Clock::time_point deadline) {
    for (;;) {
      int bits = 0;
      if (::ioctl(fd, TIOCMGET, &bits) != 0 || (bits & TIOCM_CTS) != 0) {
        return true;  // a device without modem lines is not held back
      }
      if (Clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // RS-485 mode with RTS on while sending, where the driver has it; otherwise leaves
  // rs485Set_ false. Turning it off restores what the driver had before.
  void SetRs485(int fd, bool on) {
    if (!on) {
      if (rs485Set_) {
        (void)::ioctl(fd, TIOCSRS485, &rs485Saved_);
        rs485Set_ = false;
      }
      return;
    }
    serial_rs485 conf{};
    if (!rs485Set_) {
      if (::ioctl(fd, TIOCGRS485, &conf) != 0) {
        return;
      }
      rs485Saved_ = conf;
    }
    conf = rs485Saved_;
    conf.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    conf.flags &= ~static_cast<decltype(conf.flags)>(SER_RS485_RTS_AFTER_SEND);
    rs485Set_ = ::ioctl(fd, TIOCSRS485, &conf) == 0;
  }

  // Adds the line errors counted since the last look (TIOCGICOUNT) to lineErrors_;
  // true when there were any.
  bool CountLineErrors(int fd) {
    serial_icounter_struct now{};
    if (!haveCounts_ || ::ioctl(fd, TIOCGICOUNT, &now) != 0) {
      return false;
    }
    std::uint32_t errors = 0;
    if (now.buf_overrun != counts_.buf_overrun) errors |= kCeRxOver;
    if (now.overrun != counts_.overrun) errors |= kCeOverrun;
    if (now.parity != counts_.parity) errors |= kCeRxParity;
    if (now.frame != counts_.frame) errors |= kCeFrame;
    if (now.brk != counts_.brk) errors |= kCeBreak;
    counts_ = now;
    lineErrors_ |= errors;
    return errors != 0;
  }

  // A helper thread that sleeps in TIOCMIWAIT and signals lineFd_ at each change of
  // the modem lines, so an idle port costs no processor time. Drivers without
  // TIOCMIWAIT (pseudo-terminals among them) answer at once with an error; the helper
  // then ends and the 100 ms poll takes over. Close ends the wait with a signal.
  void StartLineWaiter(int fd) {
    if (!modemLines_ || lineFd_ < 0 || !InstallLineWaitSignal()) {
      return;
    }
    lineWaiterStop_.store(false);
    lineWaiterActive_.store(true);
    lineWaiter_ = std::thread([this, fd] {
      sigset_t set;
      ::sigemptyset(&set);
      ::sigaddset(&set, LineWaitSignal());
      ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      const std::uint64_t one = 1;
      while (!lineWaiterStop_.load()) {
        if (::ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD) == 0) {
          (void)!::write(lineFd_, &one, sizeof one);
        } else if (errno != EINTR) {
          break;  // not supported here, or the device went away
        }
      }
      lineWaiterActive_.store(false);
      (void)!::write(lineFd_, &one, sizeof one);  // the poll takes over at once
    });
  }

  void StopLineWaiter() {
    if (!lineWaiter_.joinable()) {
      return;
    }
    lineWaiterStop_.store(true);
    // The signal may come just before the ioctl starts; it is sent again until the
    // thread has ended.
    while (lineWaiterActive_.load()) {
      (void)::pthread_kill(lineWaiter_.native_handle(), LineWaitSignal());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lineWaiter_.join();
    std::uint64_t value = 0;
    (void)!::read(lineFd_, &value, sizeof value);
  }

  std::atomic<int> fd_{-1};
  int wakeFd_ = -1;
  int lineFd_ = -1;  // signalled by the line waiter
  std::thread lineWaiter_;
  std::atomic<bool> lineWaiterStop_{false};
  std::atomic<bool> lineWaiterActive_{false};
  std::string lockPath_;   // our UUCP lock, removed at close
  std::string shownName_;  // the name Open was given, for its messages
  ExclusiveGuard guard_;   // clears the exclusive flag of a pseudo-terminal should we die
  // The look for another holder that runs beside the set-up; its result is read
  // once the thread has been joined.
  std::thread holderCheck_;
  long holderPid_ = 0;
  std::string holderCommand_;
  bool haveCounts_ = false;
  serial_icounter_struct counts_{};
  std::uint32_t lineErrors_ = 0;
  bool errorBackoff_ = false;
  bool rs485Set_ = false;
  serial_rs485 rs485Saved_{};
  bool rtsToggleBySoftware_ = false;
  bool ctsGate_ = false;
  bool exclusive_ = false;
  bool modemLines_ = false;  // the device answers TIOCMGET
  Clock::time_point nextLineTick_{};
  TDcb applied_{};
  bool haveApplied_ = false;
};

}  // namespace

void SerialDevice::SetCurrentThreadPriority(TThreadPriority priority) {
  int nice = 0;
  switch (priority) {
    case TThreadPriority::tpIdle:
      nice = 19;
      break;
    case TThreadPriority::tpLowest:
      nice = 2;
      break;
    case TThreadPriority::tpLower:
      nice = 1;
      break;
    case TThreadPriority::tpNormal:
      return;  // leave the inherited priority alone
    case TThreadPriority::tpHigher:
      nice = -1;
      break;
    case TThreadPriority::tpHighest:
      nice = -2;
      break;
    case TThreadPriority::tpTimeCritical:
      nice = -15;
      break;
  }
  // On Linux a nice value applies to a single thread; raising it needs privileges and
  // quietly stays as it was without them.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, nice);
}

std::unique_ptr<SerialDevice> SerialDevice::Create() {
  return std::make_unique<PosixSerialDevice>();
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
