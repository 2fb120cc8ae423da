// Rates without a standard constant reach the terminal through the kernel's
// custom-rate interface. This file reads the terminal back with termios2, which
// cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "port/Port_new.h"

namespace tq4 {
namespace {

TEST(PortTermios2, CustomAndStandardRatesAreApplied) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  char name[128] = {};
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  for (std::int32_t rate : {250000, 31250, 19200, 115200, 110}) {
    SCOPED_TRACE(rate);
    TPort port;
    port.Settings().SetPortName(name);
    port.Settings().SetBaudRate(rate);
    port.Open();
    ASSERT_TRUE(port.Active());
    termios2 tio{};
    ASSERT_EQ(::ioctl(slave, TCGETS2, &tio), 0);
    EXPECT_EQ(tio.c_ospeed, static_cast<speed_t>(rate));
    EXPECT_EQ(tio.c_ispeed, static_cast<speed_t>(rate));
  }
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace tq4
