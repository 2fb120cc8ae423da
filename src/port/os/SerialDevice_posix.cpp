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
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "port/os/SerialDevice.h"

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

// The process id a lock file names: ten ASCII digits with a newline, or the old
// binary form of four bytes. -1 when the file holds neither.
long ReadLockPid(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Four bytes that are not a short text ("123\n"): a binary process id, whose
  // bytes may well include a newline's (10 is 0x0A).
  if (text.size() == 4 && text.find_first_not_of(" 0123456789\n") != std::string::npos) {
    std::int32_t pid = 0;
    std::memcpy(&pid, text.data(), sizeof pid);
    return pid > 0 ? pid : -1;
  }
  std::size_t at = text.find_first_not_of(' ');
  long pid = 0;
  bool digits = false;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && pid < 100000000; ++at) {
    pid = pid * 10 + (text[at] - '0');
    digits = true;
  }
  return digits && pid > 0 ? pid : -1;
}

bool ProcessAlive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// A lock file that names no process may be one that its writer has created and not
// yet filled in; only one at least this old is taken for stale.
constexpr int kUnnamedLockAgeSeconds = 2;

bool OlderThan(const std::string& path, int seconds) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_mtime + seconds <= ::time(nullptr);
}

// The devices this process holds open, for RemoveHeldLocks, which runs in a signal
// handler: fixed slots of plain values, claimed and freed through atomics, so that
// the handler needs no allocation and no lock. `path` is the lock file, or "".
struct HeldDevice {
  std::atomic<bool> used{false};
  int fd = -1;
  bool exclusive = false;
  char path[PATH_MAX] = {};
};
HeldDevice g_held[8];
std::mutex g_heldMutex;  // between threads that open and close ports

void RememberHeld(int fd, bool exclusive, const std::string& lockPath) {
  const std::lock_guard<std::mutex> lock(g_heldMutex);
  for (HeldDevice& slot : g_held) {
    if (!slot.used.load(std::memory_order_relaxed)) {
      slot.fd = fd;
      slot.exclusive = exclusive;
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
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  char text[16];
  const ssize_t n = ::read(fd, text, sizeof text);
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
    const long owner = ReadLockPid(path);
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

// Another process that has the terminal `rdev` open: its id and its command name, or
// 0. Processes whose descriptors we may not read are passed over; descriptors opened
// with O_PATH do not open the device and do not count.
long OtherHolder(dev_t rdev, std::string& command) {
  const std::string root = ProcRoot();
  DIR* procs = ::opendir(root.c_str());
  if (procs == nullptr) {
    return 0;
  }
  long found = 0;
  const std::string self = std::to_string(::getpid());
  while (found == 0) {
    const dirent* p = ::readdir(procs);
    if (p == nullptr) break;
    const std::string pid = p->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
      continue;
    }
    const std::string fdDir = root + "/" + pid + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (fds == nullptr) continue;
    while (const dirent* f = ::readdir(fds)) {
      struct stat st {};
      if (f->d_name[0] == '.' || ::stat((fdDir + "/" + f->d_name).c_str(), &st) != 0 ||
          !S_ISCHR(st.st_mode) || st.st_rdev != rdev) {
        continue;
      }
      std::ifstream info(root + "/" + pid + "/fdinfo/" + f->d_name);
      std::string key;
      unsigned long flags = 0;
      while (info >> key) {
        if (key == "flags:") {
          info >> std::oct >> flags;
          break;
        }
      }
      if ((flags & O_PATH) != 0) continue;
      found = std::stol(pid);
      std::ifstream comm(root + "/" + pid + "/comm");
      std::getline(comm, command);
      break;
    }
    ::closedir(fds);
  }
  ::closedir(procs);
  return found;
}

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
    // The name buffer of the original holds 255 bytes with its terminator; longer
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
    // Already exclusive: another program has it open and has shut others out, and
    // only root gets this far. Its flag is left alone.
    int alreadyExclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &alreadyExclusive) == 0 && alreadyExclusive != 0) {
      ::close(fd);
      error = {EBUSY, name + " is in exclusive use by another program"};
      return false;
    }
    exclusive_ = ::ioctl(fd, TIOCEXCL) == 0;
    const auto refuse = [&](const TPortOpenError& why) {
      if (exclusive_) (void)::ioctl(fd, TIOCNXCL);
      exclusive_ = false;
      ::close(fd);
      error = why;
      return false;
    };
    char real[PATH_MAX] = {};
    const std::string device = ::realpath(path.c_str(), real) != nullptr ? real : path;
    TPortOpenError lockError;
    if (!TakeUucpLock(device, name, lockPath_, lockError)) {
      return refuse(lockError);
    }
    // Known to the signal handler from here on: a SIGINT or SIGTERM during the
    // look through /proc below (slow on a busy machine) still removes the lock.
    RememberHeld(fd, exclusive_, lockPath_);
    std::string command;
    if (const long holder = OtherHolder(st.st_rdev, command); holder != 0) {
      ForgetHeld(fd);
      DropUucpLock(lockPath_);
      return refuse({EBUSY, name + " is open in " +
                                (command.empty() ? "another program" : command) + " (process " +
                                std::to_string(holder) + ")"});
    }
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
    // Raw mode: no line editing, echo, signals or character translation.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK | IUCLC);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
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
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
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
    StopLineWaiter();
    const int fd = fd_.exchange(-1);
    if (fd < 0) {
      return;
    }
    ForgetHeld(fd);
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
    if (fd < 0) {
      return false;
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
    bool any = false;
    // At most one buffer (4 KB) a call, so a fast source cannot make a burst grow
    // without bound between the caller's checks.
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
        return any ? ReadStatus::Data : ReadStatus::WouldBlock;
      }
      // End of file or EIO: the other side hung up or the adapter was unplugged.
      // Bytes read before are delivered first; the next call reports the loss.
      return any ? ReadStatus::Data : ReadStatus::Gone;
    }
  }

  ReadStatus ReadOneWithin(int timeoutMs, std::string& out) override {
    const int fd = fd_.load();
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(p, 2, timeoutMs) <= 0 || (p[1].revents & POLLIN) != 0) {
      return ReadStatus::WouldBlock;
    }
    if ((p[0].revents & POLLIN) == 0) {
      return (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? ReadStatus::Gone
                                                                  : ReadStatus::WouldBlock;
    }
    char ch = 0;
    for (;;) {
      const ssize_t n = ::read(fd, &ch, 1);
      if (n == 1) {
        out.push_back(ch);
        return ReadStatus::Data;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        return ReadStatus::WouldBlock;
      }
      return ReadStatus::Gone;
    }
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
    StopLineWaiter();
    ForgetHeld(fd);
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
  std::string lockPath_;  // our UUCP lock, removed at close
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
    if (slot.path[0] != '\0' && ReadOwnLockPid(slot.path) == ::getpid()) {
      (void)::unlink(slot.path);
    }
  }
}

}  // namespace tq4::os
