// The roster of adapters seen: what a sighting writes and what it leaves
// alone, two programs writing at once, and what may stand at its path.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/IniFile.h"
#include "app/Roster.h"

namespace tq4 {
namespace {

namespace fs = std::filesystem;

class RosterTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("tq4_roster_" + std::to_string(getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "tq4_roster.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(RosterTest, ASightingKeepsWhatAPersonTypedAndTheFirstSighting) {
  EXPECT_EQ(RosterPath("/etc/tq4/tq4_cfg.ini"), "/etc/tq4/tq4_roster.ini");
  ASSERT_EQ(NoteInRoster(path_, {{0x1234, 77, 38400, "/dev/ttyUSB0"}}, "T1", dir_.string()), "");
  EXPECT_EQ(Read(path_),
            "[SN 1234]\nSerial=1234\nAddress=77\nBaud=38400\nPort=/dev/ttyUSB0\nFirstSeen=T1\n"
            "LastSeen=T1\nLabel=\nLocation=\nNote=\n");
  // A person labels it and adds a comment; then it is seen again elsewhere,
  // and another adapter beside it.
  std::string text = Read(path_);
  text.replace(text.find("Label="), 6, "Label=Boiler room");
  Write(path_, "; my bus\r\n" + text);
  ASSERT_EQ(
      NoteInRoster(path_, {{0x1234, 5, 9600, "/dev/ttyUSB1"}, {0xBEEF, 6, 9600, "/dev/ttyUSB1"}},
                   "T2", dir_.string()),
      "");
  std::vector<RosterEntry> all;
  ASSERT_TRUE(ReadRoster(path_, all));
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[0].serial, "1234");
  EXPECT_EQ(all[0].address, "5");
  EXPECT_EQ(all[0].baud, "9600");
  EXPECT_EQ(all[0].port, "/dev/ttyUSB1");
  EXPECT_EQ(all[0].label, "Boiler room");
  EXPECT_EQ(all[0].firstSeen, "T1");
  EXPECT_EQ(all[0].lastSeen, "T2");
  EXPECT_EQ(all[1].serial, "BEEF");
  EXPECT_EQ(Read(path_).rfind("; my bus\r\n", 0), 0U);
  all[1].note = "says \"hi\", twice";
  all[1].status = "C081";
  all[1].replyMs = "42";
  EXPECT_EQ(InventoryCsv(all),
            "serial,address,baud,port,port_name,label,location,note,first_seen,last_seen,status,"
            "reply_ms\n"
            "0x1234,5,9600,/dev/ttyUSB1,,Boiler room,,,T1,T2,,\n"
            "0xBEEF,6,9600,/dev/ttyUSB1,,,,\"says \"\"hi\"\", twice\",T2,T2,0xC081,42\n");
}

// The port's stable name: the by-id link, else the by-path one, that leads
// to the same device.
TEST_F(RosterTest, PortsAreNamedByTheirStableLinks) {
  const fs::path device = dir_ / "ttyUSB0";
  Write(device.string(), "");
  fs::create_directories(dir_ / "by-path");
  fs::create_symlink(device, dir_ / "by-path" / "pci-0000:00:14.0-usb-0:2:1.0-port0");
  EXPECT_EQ(StablePortName(device.string(), dir_.string()),
            (dir_ / "by-path" / "pci-0000:00:14.0-usb-0:2:1.0-port0").string());
  fs::create_directories(dir_ / "by-id");
  fs::create_symlink(device, dir_ / "by-id" / "usb-FTDI_FT232R_A1B2-if00-port0");
  EXPECT_EQ(StablePortName(device.string(), dir_.string()),
            (dir_ / "by-id" / "usb-FTDI_FT232R_A1B2-if00-port0").string());
  EXPECT_EQ(StablePortName((dir_ / "missing").string(), dir_.string()), "");
  ASSERT_EQ(NoteInRoster(path_, {{1, 1, 9600, device.string()}}, "T", dir_.string()), "");
  std::vector<RosterEntry> all;
  ASSERT_TRUE(ReadRoster(path_, all));
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].portName, (dir_ / "by-id" / "usb-FTDI_FT232R_A1B2-if00-port0").string());
}

// A readout's status word and reply time are kept; a later sighting that
// does not tell them leaves them as they were.
TEST_F(RosterTest, TheLastStatusWordAndReplyTimeAreKept) {
  ASSERT_EQ(NoteInRoster(path_, {{0x1234, 5, 9600, "/dev/ttyUSB0", 0xC081, 42}}, "T1", "/none"),
            "");
  ASSERT_EQ(NoteInRoster(path_, {{0x1234, 5, 9600, "/dev/ttyUSB0"}}, "T2", "/none"), "");
  std::vector<RosterEntry> all;
  ASSERT_TRUE(ReadRoster(path_, all));
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].status, "C081");
  EXPECT_EQ(all[0].replyMs, "42");
  EXPECT_EQ(all[0].lastSeen, "T2");
}

// A new serial at a known address on a known port: the old entry is found,
// before and after the new one is noted, on the port's other name too; not
// at another address, on another port, for the same serial, nor once it has
// been replaced. The carry-over keeps what was typed for the new one.
TEST_F(RosterTest, AReplacementIsFoundAndTheTextsCarriedOver) {
  const fs::path device = dir_ / "ttyUSB0";
  Write(device.string(), "");
  fs::create_directories(dir_ / "by-id");
  const std::string byId = (dir_ / "by-id" / "usb-FTDI_A1-if00-port0").string();
  fs::create_symlink(device, byId);
  ASSERT_EQ(NoteInRoster(path_, {{0x1234, 5, 9600, device.string()}, {0x7777, 6, 9600, "/x"}}, "T1",
                         dir_.string()),
            "");
  ASSERT_EQ(WriteRosterTexts(path_, 0x1234, {"Boiler room", "Basement", "line 1\nline 2 "}), "");
  std::vector<RosterEntry> all;
  ASSERT_TRUE(ReadRoster(path_, all));
  const std::optional<RosterEntry> old = FindReplacement(all, byId, 5, 0xABCD);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->serial, "1234");
  EXPECT_EQ(old->note, "line 1 line 2");
  EXPECT_EQ(ReplacementQuestion(*old, 0xABCD),
            "SN=ABCD answers at 5 on " + device.string() +
                ", where SN=1234 (Boiler room) was: this replaces SN=1234?");
  EXPECT_FALSE(FindReplacement(all, device.string(), 6, 0xABCD).has_value());
  EXPECT_FALSE(FindReplacement(all, "/dev/ttyUSB9", 5, 0xABCD).has_value());
  EXPECT_FALSE(FindReplacement(all, device.string(), 5, 0x1234).has_value());
  // Noted first, then asked: the same answer.
  ASSERT_EQ(NoteInRoster(path_, {{0xABCD, 5, 9600, device.string()}}, "T2", dir_.string()), "");
  ASSERT_EQ(WriteRosterTexts(path_, 0xABCD, {std::nullopt, "Shelf 2", std::nullopt}), "");
  ASSERT_TRUE(ReadRoster(path_, all));
  ASSERT_TRUE(FindReplacement(all, device.string(), 5, 0xABCD).has_value());

  ASSERT_EQ(CarryOver(path_, "1234", 0xABCD, "T3"), "");
  ASSERT_TRUE(ReadRoster(path_, all));
  ASSERT_EQ(all.size(), 3U);
  EXPECT_EQ(all[0].replacedBy, "ABCD");
  EXPECT_EQ(all[0].replaced, "T3");
  EXPECT_EQ(all[2].serial, "ABCD");
  EXPECT_EQ(all[2].label, "Boiler room");
  EXPECT_EQ(all[2].location, "Shelf 2");  // typed for the new one: kept
  EXPECT_EQ(all[2].note, "line 1 line 2");
  EXPECT_EQ(all[2].replaces, "1234");
  EXPECT_FALSE(FindReplacement(all, device.string(), 5, 0xABCD).has_value());
  // The next one at 5 replaces the one that replaced it.
  ASSERT_TRUE(FindReplacement(all, device.string(), 5, 0x4444).has_value());
  EXPECT_EQ(FindReplacement(all, device.string(), 5, 0x4444)->serial, "ABCD");

  // A new serial not seen yet gets the old one's place.
  ASSERT_EQ(CarryOver(path_, "7777", 0x8888, "T4"), "");
  ASSERT_TRUE(ReadRoster(path_, all));
  ASSERT_EQ(all.size(), 4U);
  EXPECT_EQ(all[3].serial, "8888");
  EXPECT_EQ(all[3].address, "6");
  EXPECT_EQ(all[3].port, "/x");
  EXPECT_EQ(all[3].firstSeen, "T4");
  EXPECT_EQ(CarryOver(path_, "9999", 0x8888, "T5"), "SN 9999 is not in the roster");
}

// Runs `act` in a child process as the unprivileged user nobody; its result.
bool AsNobody(const std::function<bool()>& act) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) {
    return false;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const bool dropped =
        setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0;
    _exit(dropped && act() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The roster's folder is one another user may write: what they put at its
// path is never written through. Their folder and FIFO are refused without a
// wait; their symbolic link to a file of ours is not followed, and that
// file stays as it was. The other way round, nobody noting in a roster of
// root's is told it is read-only, and the file stays.
TEST_F(RosterTest, WhatAnotherUserPutsAtItsPathIsNotWrittenThrough) {
  if (geteuid() != 0 || getpwnam("nobody") == nullptr) {
    GTEST_SKIP() << "needs root and the user nobody, to act as another user";
  }
  fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);
  const std::vector<RosterSighting> seen = {{0x1234, 77, 38400, "/dev/ttyUSB0"}};
  const std::string ours = (dir_ / "ours.ini").string();
  Write(ours, "; root's own file\n");
  fs::permissions(ours, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* name;
    std::function<bool()> plant;  // run as nobody
    const char* refusal;
  } cases[] = {
      {"folder", [this] { return mkdir(path_.c_str(), 0777) == 0; }, "it is a folder"},
      {"FIFO", [this] { return mkfifo(path_.c_str(), 0666) == 0; }, "it is not a regular file"},
      {"link", [this, ours] { return symlink(ours.c_str(), path_.c_str()) == 0; },
       "it is a link another user made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(AsNobody(c.plant));
    EXPECT_EQ(NoteInRoster(path_, seen, "T", dir_.string()), c.refusal);
    EXPECT_EQ(WriteRosterTexts(path_, 0x1234, {"Boiler room", {}, {}}), c.refusal);
    EXPECT_EQ(CarryOver(path_, "1234", 0xABCD, "T"), c.refusal);
    EXPECT_EQ(Read(ours), "; root's own file\n");
    fs::remove(path_);
  }
  EXPECT_FALSE(fs::exists(path_ + ".lock"));

  // Root's roster in a folder nobody may not write.
  Write(path_, "[SN 1234]\nSerial=1234\n");
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  EXPECT_TRUE(AsNobody([this, seen] {
    std::vector<RosterEntry> all;
    return NoteInRoster(path_, seen, "T", "/none") == "it is read-only" && ReadRoster(path_, all) &&
           all.size() == 1;
  }));
  EXPECT_EQ(Read(path_), "[SN 1234]\nSerial=1234\n");
}

// Two programs noting adapters at the same time: every sighting of both is
// in the file afterwards.
TEST_F(RosterTest, TwoProgramsWritingAtOnceLoseNothing) {
  constexpr int kEach = 40;
  std::vector<pid_t> children;
  for (int program = 0; program < 2; ++program) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int k = 0; k < kEach; ++k) {
        const auto serial = static_cast<std::uint16_t>(program * 0x1000 + k);
        ok = ok &&
             NoteInRoster(path_, {{serial, 1, 9600, "/dev/ttyUSB0"}}, "T", "/nonexistent").empty();
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::vector<RosterEntry> all;
  ASSERT_TRUE(ReadRoster(path_, all));
  EXPECT_EQ(all.size(), 2U * kEach);
  EXPECT_FALSE(fs::exists(path_ + ".lock"));
}

// What may stand at the roster's path: a folder or a FIFO is said and left
// alone (the FIFO's open never waits); a symbolic link is followed, as the
// settings file's is, and stays a link.
TEST_F(RosterTest, AFolderOrFifoIsRefusedAndALinkFollowed) {
  const std::vector<RosterSighting> seen = {{0x1234, 77, 38400, "/dev/ttyUSB0"}};
  fs::create_directory(path_);
  EXPECT_EQ(NoteInRoster(path_, seen, "T", dir_.string()), "it is a folder");
  std::vector<RosterEntry> all;
  EXPECT_FALSE(ReadRoster(path_, all));
  fs::remove(path_);
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(NoteInRoster(path_, seen, "T", dir_.string()), "it is not a regular file");
  EXPECT_FALSE(ReadRoster(path_, all));
  EXPECT_TRUE(fs::is_fifo(path_));
  fs::remove(path_);
  const fs::path target = dir_ / "elsewhere.ini";
  Write(target.string(), "; kept\n");
  fs::create_symlink(target, path_);
  EXPECT_EQ(NoteInRoster(path_, seen, "T", dir_.string()), "");
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_NE(Read(target.string()).find("[SN 1234]"), std::string::npos);
  EXPECT_EQ(Read(target.string()).rfind("; kept\n", 0), 0U);
  // A roster that is not there is an empty one.
  EXPECT_TRUE(ReadRoster((dir_ / "none.ini").string(), all));
  EXPECT_TRUE(all.empty());
}

}  // namespace
}  // namespace tq4
