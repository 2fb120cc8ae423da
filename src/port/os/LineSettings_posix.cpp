// The line block in termios terms (see LineSettings_posix.h).
#include <asm/termbits.h>

#include <cstdint>

#include "port/os/LineSettings_posix.h"
#include "port/os/TermiosRaw.h"

namespace tq4::os {
namespace {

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

}  // namespace

bool SetLineBlock(const TDcb& dcb, termios2& tio) {
  bool ok = true;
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
  const unsigned rtsControl = (flags >> 12) & 3U;
  // CRTSCTS hands RTS to the driver as well, so it stands for RTS handshaking only.
  if (rtsControl == static_cast<unsigned>(TRTSControl::RTS_HANDHSAKE)) {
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
  const speed_t speed = StandardRate(dcb.BaudRate);
  tio.c_cflag |= speed | (speed << IBSHIFT);
  tio.c_ispeed = dcb.BaudRate;
  tio.c_ospeed = dcb.BaudRate;
  return ok;
}

}  // namespace tq4::os
