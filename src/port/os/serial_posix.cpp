// POSIX (Linux) backend of the serial-device layer: a tty opened non-blocking for
// exclusive use, the line block mapped onto termios in raw mode (arbitrary rates
// through termios2), poll() on the device and on an eventfd that Wake signals, and
// the modem lines through TIOCMGET.
//
// <asm/termbits.h> (termios2, BOTHER) cannot live beside <termios.h>, so this file
// uses the kernel's ioctl interface only and never includes <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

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
  PosixSerialDevice() { wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

  ~PosixSerialDevice() override {
    Close();
    if (wakeFd_ >= 0) {
      ::close(wakeFd_);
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
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      error = {err, path + ": " + ErrnoText(err)};
      return false;
    }
    // Exclusive use: flock keeps out every program that honours it (ourselves
    // included); TIOCEXCL keeps out other opens of the tty.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      error = {err, path + ": " +
                        (err == EWOULDBLOCK ? std::string("in use by another program")
                                            : ErrnoText(err))};
      return false;
    }
    exclusive_ = ::ioctl(fd, TIOCEXCL) == 0;
    int bits = 0;
    modemLines_ = ::ioctl(fd, TIOCMGET, &bits) == 0;
    nextLineTick_ = Clock::now() + kLinePeriod;
    applied_ = TDcb{};
    haveApplied_ = false;
    fd_.store(fd);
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
    if ((flags & 0x4U) != 0 || rtsControl == static_cast<unsigned>(TRTSControl::RTS_HANDHSAKE)) {
      tio.c_cflag |= CRTSCTS;
    }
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
    if (rtsControl != static_cast<unsigned>(TRTSControl::RTS_HANDHSAKE)) {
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
    const int fd = fd_.exchange(-1);
    if (fd < 0) {
      return;
    }
    // Clear the exclusive flag: it belongs to the tty, not to this descriptor, and
    // would otherwise outlive us while someone else holds the tty open.
    if (exclusive_) {
      (void)::ioctl(fd, TIOCNXCL);
    }
    ::close(fd);  // also releases the flock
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
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int timeout = -1;  // without modem lines there is nothing to wake for but data
    if (modemLines_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextLineTick_ - Clock::now())
              .count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    const int n = ::poll(p, 2, timeout);
    std::uint32_t seen = wrNone;
    if (n < 0) {
      return seen;  // EINTR: the caller simply waits again
    }
    if ((p[1].revents & POLLIN) != 0) {
      seen |= wrWoken;
    }
    if ((p[0].revents & POLLIN) != 0) {
      seen |= wrReadable;
    }
    if ((p[0].revents & (POLLHUP | POLLNVAL)) != 0) {
      seen |= wrHangup;
    } else if ((p[0].revents & POLLERR) != 0) {
      // An error condition that poll keeps reporting would keep the thread busy;
      // a tty reports it when the device has gone.
      seen |= wrError | wrHangup;
    }
    if (modemLines_ && Clock::now() >= nextLineTick_) {
      seen |= wrLineTick;
      nextLineTick_ = Clock::now() + kLinePeriod;
    }
    return seen;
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
    // A writer that keeps the queue full could keep this loop going; 64 KB at a
    // time lets the caller check its 50 ms limit.
    for (int round = 0;; ++round) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        any = true;
        if (static_cast<std::size_t>(n) < sizeof buf || round == 15) {
          return ReadStatus::Data;
        }
        continue;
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
  std::atomic<int> fd_{-1};
  int wakeFd_ = -1;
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
