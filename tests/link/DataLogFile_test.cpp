// The data log file on a full disk and as a FIFO: a line goes in whole or not
// at all, and a readout never waits on the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "../TestTime.h"
#include "../app/TestFiles.h"
#include "../app/TestSmallDisk.h"
#include "app/AppState.h"
#include "app/rcfile.h"
#include "link/ConsoleHost.h"
#include "link/DeviceCommands.h"
#include "platform/DateTime.h"
#include "port/Port_new.h"

namespace tq4 {
namespace {

namespace fs = std::filesystem;
using testing_files::Slurp;

const std::string kLine1 = "16-12-2026 10:15:30>  OK 0.12\r\n";
const std::string kLine2 = "16-12-2026 10:15:30>  Timeout\r\n";

class DataLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tq4_log_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    AppConfig = TAppConfig{};
    AppConfig.LogFile = dir_ + "/data.log";
    host.SetDataLogChecked(true);
    SetDateTimeClock([] { return EncodeDateTime({2026, 12, 16, 10, 15, 30, 0}); });
  }
  void TearDown() override {
    SetDateTimeClock(nullptr);
    AppConfig = TAppConfig{};
    fs::remove_all(dir_);
  }
  // A log whose last page has room for 6 more bytes, so a line crosses into
  // a page the full disk cannot give.
  static std::string NearlyAPage() { return std::string(4088, 'x') + "\r\n"; }

  ConsoleHost host;
  TPort port;
  TAppState state;
  DeviceCommands commands{host, port, state};
  std::string dir_;
};

TEST_F(DataLogFile, FullTmpfsKeepsWholeLines) {
  const std::string disk = dir_ + "/disk";
  fs::create_directory(disk);
  const testing_files::SmallDisk small(disk, 16 * 1024);
  if (!small.Mounted()) GTEST_SKIP() << small.Why();
  AppConfig.LogFile = disk + "/data.log";
  { std::ofstream(AppConfig.LogFile, std::ios::binary) << NearlyAPage(); }
  small.Fill(disk + "/filler");

  commands.WriteDataLog("OK 0.12");  // only 6 of its bytes fit
  EXPECT_EQ(Slurp(AppConfig.LogFile), NearlyAPage());

  fs::remove(disk + "/filler");
  commands.WriteDataLog("Timeout");
  EXPECT_EQ(Slurp(AppConfig.LogFile), NearlyAPage() + kLine2);
}

TEST_F(DataLogFile, FileSizeLimitKeepsWholeLines) {
  // The same short write without root: the system takes only the bytes below
  // the process's file size limit.
  { std::ofstream(AppConfig.LogFile, std::ios::binary) << NearlyAPage(); }
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 4096;
  void (*oldSignal)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  commands.WriteDataLog("OK 0.12");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldSignal);
  EXPECT_EQ(Slurp(AppConfig.LogFile), NearlyAPage());

  commands.WriteDataLog("OK 0.12");
  EXPECT_EQ(Slurp(AppConfig.LogFile), NearlyAPage() + kLine1);
}

TEST_F(DataLogFile, FifoIsNeitherWaitedOnNorWritten) {
  ASSERT_EQ(::mkfifo(AppConfig.LogFile.c_str(), 0644), 0);
  // No reader: the write must not wait for one.
  auto write = std::async(std::launch::async, [this] { commands.WriteDataLog("OK 0.12"); });
  int reader = -1;
  if (write.wait_for(test::Scaled(std::chrono::seconds(10))) != std::future_status::ready) {
    // Release the stuck open, so the test fails instead of hanging.
    reader = ::open(AppConfig.LogFile.c_str(), O_RDONLY | O_NONBLOCK);
    write.wait();
    ::close(reader);
    FAIL() << "the data log waited for a FIFO reader";
  }
  // With a reader: nothing reaches it, since only regular files are logs.
  reader = ::open(AppConfig.LogFile.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  commands.WriteDataLog("OK 0.12");
  char buf[64];
  EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "a line went into the FIFO";
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(AppConfig.LogFile));
}

}  // namespace
}  // namespace tq4
