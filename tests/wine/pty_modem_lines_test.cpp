// The Wine harness's modem-line library on Linux: it answers the modem-line ioctls
// for a pseudo-terminal slave only, keeps DTR and RTS as set, and passes everything
// else to the C library. The library is loaded with dlopen and its ioctl called
// directly, as Wine's would be once preloaded.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

class PtyModemLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = dlopen(TQ4_PTY_MODEM_LINES, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    fake_ = reinterpret_cast<IoctlFn>(dlsym(lib_, "ioctl"));
    ASSERT_NE(fake_, nullptr);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    if (lib_ != nullptr) dlclose(lib_);
  }

  void* lib_ = nullptr;
  IoctlFn fake_ = nullptr;
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(PtyModemLinesTest, SlaveGetsLinesThatKeepWhatWasSet) {
  int bits = 0;
  // Without the library the pseudo-terminal has no modem lines at all.
  EXPECT_NE(ioctl(slave_, TIOCMGET, &bits), 0);

  ASSERT_EQ(fake_(slave_, TIOCMGET, &bits), 0);
  EXPECT_EQ(bits & (TIOCM_CTS | TIOCM_DSR | TIOCM_CAR), TIOCM_CTS | TIOCM_DSR | TIOCM_CAR);
  EXPECT_EQ(bits & TIOCM_RNG, 0);

  int dtr = TIOCM_DTR;
  ASSERT_EQ(fake_(slave_, TIOCMBIC, &dtr), 0);
  ASSERT_EQ(fake_(slave_, TIOCMGET, &bits), 0);
  EXPECT_EQ(bits & TIOCM_DTR, 0);
  ASSERT_EQ(fake_(slave_, TIOCMBIS, &dtr), 0);
  ASSERT_EQ(fake_(slave_, TIOCMGET, &bits), 0);
  EXPECT_NE(bits & TIOCM_DTR, 0);

  int only_rts = TIOCM_RTS | TIOCM_CTS;  // inputs cannot be set
  ASSERT_EQ(fake_(slave_, TIOCMSET, &only_rts), 0);
  ASSERT_EQ(fake_(slave_, TIOCMGET, &bits), 0);
  EXPECT_EQ(bits & (TIOCM_DTR | TIOCM_RTS), TIOCM_RTS);
  EXPECT_EQ(fake_(slave_, TIOCMIWAIT, TIOCM_CTS), 0);  // returns: nothing changes
}

TEST_F(PtyModemLinesTest, OtherFilesAndRequestsGoToTheCLibrary) {
  int bits = 0;
  // The master side and a pipe are not pseudo-terminal slaves.
  errno = 0;
  EXPECT_EQ(fake_(master_, TIOCMGET, &bits), ioctl(master_, TIOCMGET, &bits));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  errno = 0;
  EXPECT_EQ(fake_(fds[0], TIOCMGET, &bits), -1);
  EXPECT_EQ(errno, ENOTTY);
  close(fds[0]);
  close(fds[1]);
  // Another request on the slave reaches the terminal.
  winsize ws{};
  EXPECT_EQ(fake_(slave_, TIOCGWINSZ, &ws), 0);
}

}  // namespace
