// POSIX (Linux) backend of the serial-device layer: a tty opened non-blocking for
// exclusive use, the line block mapped onto termios in raw mode (arbitrary rates
// through termios2, LineSettings_posix.cpp), poll() on the device and on an eventfd
// that Wake signals, and the modem lines through TIOCMGET (their changes waited for by
// LineWaiter_posix.cpp).
//
// Only a character device that answers the terminal ioctls is accepted, so a request
// is never written into a file, a disk, a FIFO or /dev/zero. Exclusive use follows
// the terminal programs' conventions: the UUCP lock file in /run/lock or /var/lock
// (PortLock_posix.cpp), and a look through /proc/*/fd for another process that has the
// device open (PortHolder_posix.cpp). Both places can be moved for tests with
// TQ4_LOCK_DIR and TQ4_PROC_ROOT. The exclusive flag of a pseudo-terminal is guarded
// against our sudden end by ExclusiveGuard_posix.cpp.
//
// <asm/termbits.h> (termios2, BOTHER) cannot live beside <termios.h>, so this file
// uses the kernel's ioctl interface only and never includes <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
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
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "port/os/ExclusiveGuard_posix.h"
#include "port/os/LineSettings_posix.h"
#include "port/os/LineWaiter_posix.h"
#include "port/os/PortHolder_posix.h"
#include "port/os/PortLock_posix.h"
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

class PosixSerialDevice final : public SerialDevice {
 public:
  PosixSerialDevice() { wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

  ~PosixSerialDevice() override {
    Close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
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
        ExplainExclusiveRefusal(name, st.st_rdev, error);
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
      // The holder named where its descriptors can be seen (this user's
      // processes; every process for root).
      std::string command;
      long holder = err == EWOULDBLOCK ? FindTerminalHolder(st.st_rdev, ProcRoot(), command) : 0;
      if (holder != 0) holder = HoldingProgram(holder, command);
      ::close(fd);
      // Another port of this process is no other program to name.
      if (holder != 0 && holder != ::getpid()) {
        error = {err, OpenInText(path, holder, command)};
      } else {
        error = {err, path + ": " +
                          (err == EWOULDBLOCK ? std::string("in use by another program")
                                              : ErrnoText(err))};
      }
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
    holder_.Start(st.st_rdev, guard_.Pid());
    const auto refuse = [&](const TPortOpenError& why) {
      ForgetHeld(fd);
      holder_.Await();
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
    if (modemLines_) lines_.Start(fd);
    return true;
  }

  bool FinishOpen(TPortOpenError& error) override {
    if (fd_.load() < 0) {
      return false;
    }
    if (const long holder = holder_.Await(); holder != 0) {
      error = {EBUSY, holder_.Refusal(shownName_)};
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
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0) {
      return false;  // not a terminal: nothing to configure
    }
    bool ok = SetLineBlock(dcb, tio);
    const std::uint32_t flags = dcb.Flags;
    const unsigned dtrControl = (flags >> 4) & 3U;
    const unsigned rtsControl = (flags >> 12) & 3U;
    // CTS flow without RTS handshaking leaves RTS to its own setting; Write then waits
    // for CTS itself.
    const bool rtsHandshake = rtsControl == static_cast<unsigned>(TRTSControl::RTS_HANDHSAKE);
    ctsGate_ = (flags & 0x4U) != 0 && !rtsHandshake;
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
    holder_.Await();
    lines_.Stop();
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
    if (fd < 0 || holder_.Await() != 0) {
      return false;  // nothing goes to a device that another program has open
    }
    // A guard killed on its own guards nothing: a new one takes its place.
    if (guard_.Ended()) {
      guard_.Start(fd);
      UpdateHeldGuard(fd, guard_.Pid());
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
    pollfd p[3] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {lines_.Fd(), POLLIN, 0}};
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
    if (modemLines_ && !lines_.Active()) {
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
      (void)!::read(lines_.Fd(), &value, sizeof value);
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
    if (modemLines_ && !lines_.Active() && Clock::now() >= nextLineTick_) {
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
    holder_.Await();
    lines_.Stop();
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

  std::atomic<int> fd_{-1};
  int wakeFd_ = -1;
  LineWaiter lines_;       // signals a change of the modem lines
  std::string lockPath_;   // our UUCP lock, removed at close
  std::string shownName_;  // the name Open was given, for its messages
  ExclusiveGuard guard_;   // clears the exclusive flag of a pseudo-terminal should we die
  HolderCheck holder_;     // the look for another holder, beside the set-up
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

}  // namespace tq4::os
