// How a port that did not open is worded: the reason without the path for
// the window's report line, and with the path once for the tooltip and the
// console tools, from what the port recorded (Linux and Windows messages).
#include "link/PortOpenFailure.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tq4 {
namespace {

TEST(PortOpenFailure, WordsEachKindOnceWithThePathOnce) {
  struct Case {
    int errnum;
    const char* message;  // as the port records it
    const char* port;
    const char* reason;  // report line, no path
    const char* text;    // console and tooltip
  };
  const Case cases[] = {
      {ENOENT, "/dev/ttyUSB7: No such file or directory", "/dev/ttyUSB7", "no such port",
       "no such port: /dev/ttyUSB7"},
      {ENXIO, "/dev/ttyS9: No such device or address", "/dev/ttyS9", "no such port",
       "no such port: /dev/ttyS9"},
      {ENOENT, "COM7: no such port", "COM7", "no such port", "no such port: COM7"},
      {ENOTTY, "/tmp is not a serial port", "/tmp", "not a serial port", "not a serial port: /tmp"},
      {EBUSY, "/dev/ttyUSB0 is locked by process 42 (/run/lock/LCK..ttyUSB0)", "/dev/ttyUSB0",
       "busy, locked by process 42 (/run/lock/LCK..ttyUSB0)",
       "port busy: /dev/ttyUSB0: locked by process 42 (/run/lock/LCK..ttyUSB0)"},
      {EBUSY, "/dev/pts/3 is open in cat (process 4242)", "/dev/pts/3",
       "busy, open in cat (process 4242)", "port busy: /dev/pts/3: open in cat (process 4242)"},
      {EWOULDBLOCK, "/dev/pts/3: in use by another program", "/dev/pts/3",
       "busy, in use by another program", "port busy: /dev/pts/3: in use by another program"},
      {EBUSY, "COM1: in use by another program", "COM1", "busy, in use by another program",
       "port busy: COM1: in use by another program"},
      {EBUSY, "", "COM1", "busy, another program has it open",
       "port busy: COM1: another program has it open"},
      // COM1 opens /dev/ttyS0 on Linux: the device path is taken off too.
      {EBUSY, "/dev/ttyS0: in use by another program", "COM1", "busy, in use by another program",
       "port busy: COM1: in use by another program"},
      {ENAMETOOLONG, "port name longer than 254 bytes", "x",
       "cannot open: port name longer than 254 bytes",
       "cannot open x: port name longer than 254 bytes"},
      {EINVAL, "", "", "cannot open", "cannot open (no port name)"},
  };
  for (const Case& c : cases) {
    const TPortOpenError e{c.errnum, c.message};
    EXPECT_EQ(PortOpenFailureReason(e, c.port), c.reason) << c.message;
    EXPECT_EQ(PortOpenFailureText(e, c.port), c.text) << c.message;
  }
  EXPECT_EQ(PortLockedReportText({ENOTTY, "/tmp is not a serial port"}, "/tmp"),
            "Port locked: not a serial port.");
}

TEST(PortOpenFailure, NoPermissionGivesTheWayOut) {
  const TPortOpenError e{EACCES, "/dev/ttyUSB0: Permission denied"};
#ifdef _WIN32
  EXPECT_EQ(PortOpenFailureText(e, "/dev/ttyUSB0"),
            "no permission to open /dev/ttyUSB0: Permission denied");
#else
  const std::string hint =
      "join the dialout group (sudo usermod -aG dialout $USER) and log in again";
  EXPECT_EQ(PortOpenFailureReason(e, "/dev/ttyUSB0"), "no permission; " + hint);
  EXPECT_EQ(PortOpenFailureText(e, "/dev/ttyUSB0"), "no permission to open /dev/ttyUSB0: " + hint);
  EXPECT_EQ(PortOpenFailureText({EPERM, ""}, "/dev/ttyUSB0"),
            "no permission to open /dev/ttyUSB0: " + hint);
  // A serial node without hardware behind it fails with an I/O error.
  EXPECT_EQ(PortOpenFailureText({EIO, "/dev/ttyS5: Input/output error"}, "/dev/ttyS5"),
            "no such port: /dev/ttyS5");
#endif
}

}  // namespace
}  // namespace tq4
