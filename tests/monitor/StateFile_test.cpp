// The state file of the totals: its round trip, and every way a file can be
// unusable (cut short, changed, another port's, not a file at all) read as
// such without a crash or a wait.
#include "monitor/StateFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "Servers.h"
#include "counter/CounterTotal.h"

namespace tq4::monitor {
namespace {

namespace fs = std::filesystem;

StoredState Example() {
  StoredState s;
  StoredSeries a;
  a.serial = 0x1234;
  a.raw = {0xFFFFFF00U, 1000000000U, 100, 0, 0, 0, 0, 7};
  a.totals = {5 * 0x100000000ULL + 0xFFFFFF00U, 3000000000ULL, 100, 0, 0, 0, 0, 7};
  a.resets = {0, 2, 0, 0, 0, 0, 0, 0};
  s[5] = a;
  a.serial = 0xBEEF;
  s[254] = a;
  return s;
}

class StateFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("tq4_state_" + std::to_string(getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(StateFiles, RoundTripAndName) {
  EXPECT_EQ(StateFilePath("/var/lib/tq4-monitor/a", "/dev/ttyUSB0"),
            "/var/lib/tq4-monitor/a/tq4-state-dev_ttyUSB0.txt");
  EXPECT_EQ(StateFilePath("d/", "/dev/serial/by-id/usb-FTDI x:1"),
            "d/tq4-state-dev_serial_by-id_usb-FTDI%20x%3A1.txt");
  // Ports that differ only where the earlier names wrote "_" get names of
  // their own; the earlier name is still known, to take its file over.
  const std::string ports[] = {"/dev/a:b",
                               "/dev/a_b",
                               "/dev/a/b",
                               "dev/a/b",
                               "/dev/a.b",
                               "/dev/a%b",
                               "/dev/a%25b",
                               "/dev/a\xC3"
                               "b"};
  std::set<std::string> names;
  for (const std::string& port : ports) {
    EXPECT_TRUE(names.insert(StateFilePath("d", port)).second) << port;
    EXPECT_EQ(LegacyStateFilePath("d", port).find("d/tq4-state-dev_a_b.txt") == 0,
              port != "/dev/a.b" && port != "/dev/a%25b")
        << LegacyStateFilePath("d", port);
  }
  const std::string path = StateFilePath(dir_.string(), "/dev/ttyUSB0");
  ASSERT_TRUE(SaveState(path, "/dev/ttyUSB0", Example()));
  StoredState back;
  std::string why;
  ASSERT_EQ(LoadState(path, "/dev/ttyUSB0", back, why), StateLoad::Loaded) << why;
  EXPECT_EQ(back, Example());
  // Saved again over the old one; no temporary file is left.
  ASSERT_TRUE(SaveState(path, "/dev/ttyUSB0", {}));
  ASSERT_EQ(LoadState(path, "/dev/ttyUSB0", back, why), StateLoad::Loaded) << why;
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(StateFiles, UnusableFilesAreSaidAndNeverUsed) {
  const std::string good = FormatState("/dev/ttyUSB0", Example());
  StoredState out;
  std::string why;
  // Cut short at every length: never taken for a state.
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(ParseState(good.substr(0, n), "/dev/ttyUSB0", out, why)) << n;
    EXPECT_FALSE(why.empty());
  }
  // One byte changed anywhere: the check sum or the form says so.
  for (std::size_t n = 0; n < good.size(); ++n) {
    std::string changed = good;
    changed[n] = changed[n] == '1' ? '2' : '1';
    EXPECT_FALSE(ParseState(changed, "/dev/ttyUSB0", out, why)) << n;
  }
  struct Case {
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {FormatState("/dev/ttyUSB1", Example()), "another port"},
      {"tq4-monitor state 3\nport /dev/ttyUSB0\nend 0 0\n", "not a state file"},
      {std::string("\0\xFF\x01garbage\n", 11), "not a state file"},
      {"[LINK]\nComPort=/dev/ttyUSB0\n", "not a state file"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ParseState(c.text, "/dev/ttyUSB0", out, why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  // A total below its raw value cannot come from the counting rule.
  StoredState odd = Example();
  odd[5].totals[2] = 99;
  EXPECT_FALSE(ParseState(FormatState("/dev/ttyUSB0", odd), "/dev/ttyUSB0", out, why));

  // Not a regular file at the path: a folder, a FIFO (no wait), a link to one.
  const std::string path = (dir_ / "state.txt").string();
  EXPECT_EQ(LoadState(path, "/dev/ttyUSB0", out, why), StateLoad::Missing);
  fs::create_directory(path);
  EXPECT_EQ(LoadState(path, "/dev/ttyUSB0", out, why), StateLoad::Unusable);
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(LoadState(path, "/dev/ttyUSB0", out, why), StateLoad::Unusable);
  fs::remove(path);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "fifo", path);
  EXPECT_EQ(LoadState(path, "/dev/ttyUSB0", out, why), StateLoad::Unusable);
}

TEST_F(StateFiles, ALinkAtThePathIsNeitherReadNorFollowed) {
  // A file only root may write, and a link to it planted at the state's path.
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "precious\n";
  const std::string path = StateFilePath(dir_.string(), "/dev/ttyUSB0");
  ASSERT_TRUE(SaveState(victim.string(), "/dev/ttyUSB0", Example()));  // a real state file
  fs::create_symlink(victim, path);
  StoredState out;
  std::string why;
  EXPECT_EQ(LoadState(path, "/dev/ttyUSB0", out, why), StateLoad::Unusable);
  EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
  const std::string before = FormatState("/dev/ttyUSB0", Example());
  ASSERT_TRUE(SaveState(path, "/dev/ttyUSB0", {}));
  // The link is replaced by a file of our own; what it pointed to is as it was.
  EXPECT_FALSE(fs::is_symlink(path));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
  EXPECT_EQ(LoadState(path, "/dev/ttyUSB0", out, why), StateLoad::Loaded) << why;
}

TEST_F(StateFiles, AFolderOthersMayWriteIsNotSafe) {
  struct Case {
    fs::perms mode;
    uid_t owner;
    const char* why;  // nullptr: safe
  };
  constexpr auto all = fs::perms::all;
  const Case cases[] = {
      {fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec, 0, nullptr},
      {all | fs::perms::sticky_bit, 0, nullptr},  // as /tmp
      {all, 0, "others may write into it (mode 0777)"},
      {fs::perms::owner_all | fs::perms::group_all, 0, "others may write into it (mode 0770)"},
      {fs::perms::owner_all, 65534, "it belongs to another user (uid 65534)"},
  };
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a folder to another user needs root";
  }
  for (const Case& c : cases) {
    const fs::path d = dir_ / "state";
    fs::create_directory(d);
    fs::permissions(d, c.mode);
    ASSERT_EQ(::chown(d.c_str(), c.owner, 0), 0);
    std::string why;
    EXPECT_EQ(SafeStateDir(d.string(), why), c.why == nullptr) << why;
    if (c.why != nullptr) {
      EXPECT_EQ(why, c.why);
    }
    fs::remove(d);
  }
  std::string why;
  EXPECT_FALSE(SafeStateDir((dir_ / "none").string(), why));
}

TEST(CounterTotalRestore, TheFirstValueAfterARestoreFollowsTheRule) {
  struct Case {
    std::uint32_t storedRaw;
    std::uint64_t storedTotal;
    std::uint32_t next;
    CounterTotal::Step step;
    std::uint64_t total;
    std::uint64_t resets;
  };
  const Case cases[] = {
      {100, 5000, 150, CounterTotal::Step::Grew, 5050, 3},
      {0xFFFFFF00U, 0x1FFFFFF00ULL, 0x10, CounterTotal::Step::Wrapped, 0x200000010ULL, 3},
      {1000000000U, 3000000000ULL, 500, CounterTotal::Step::Reset, 3000000500ULL, 4},
  };
  for (const Case& c : cases) {
    CounterTotal t;
    t.Restore(c.storedRaw, c.storedTotal, 3);
    EXPECT_EQ(t.Update(c.next), c.step);
    EXPECT_EQ(t.Total(), c.total);
    EXPECT_EQ(t.Resets(), c.resets);
  }
}

}  // namespace
}  // namespace tq4::monitor

namespace tq4::monitor {
namespace {

TEST_F(StateFiles, AFileSetAsideNeverReplacesOneSetAsideBefore) {
  const std::string path = StateFilePath(dir_.string(), "/dev/ttyUSB0");
  for (const char* text : {"first", "second", "third"}) {
    std::ofstream(path) << text;
    EXPECT_FALSE(SetStateFileAside(path).empty()) << text;
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_EQ(test::ReadText(path + ".unusable"), "first");
  EXPECT_EQ(test::ReadText(path + ".unusable.1"), "second");
  EXPECT_EQ(test::ReadText(path + ".unusable.2"), "third");
  EXPECT_TRUE(SetStateFileAside(path).empty()) << "nothing there to move";
}

}  // namespace
}  // namespace tq4::monitor
