// The main window's part of the roster: which readouts are noted, and which
// entry a serial number or a place names.
#include "ui/WindowRoster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tq4 {
namespace {

namespace fs = std::filesystem;

class WindowRosterTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("tq4_window_roster_" + std::string(info->name()) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path() const { return (dir_ / "tq4_roster.ini").string(); }
  fs::path dir_;
};

// A readout seen as it was noted last is noted again only after a minute;
// another address, rate, port or serial is noted at once; a failed note
// waits its minute too, and says why.
TEST_F(WindowRosterTest, AReadoutIsNotedWhenItSaysSomethingNew) {
  WindowRoster roster(Path());
  const auto t0 = WindowRoster::Clock::time_point{} + std::chrono::hours(1);
  const RosterSighting first{0x1234, 5, 19200, "/dev/ttyUSB0"};
  struct Step {
    const char* name;
    RosterSighting seen;
    std::chrono::seconds after;
    bool written;
  };
  const Step steps[] = {
      {"the first readout", first, std::chrono::seconds(0), true},
      {"the same one soon after", first, std::chrono::seconds(2), false},
      {"another rate", {0x1234, 5, 9600, "/dev/ttyUSB0"}, std::chrono::seconds(3), true},
      {"the same again", {0x1234, 5, 9600, "/dev/ttyUSB0"}, std::chrono::seconds(62), false},
      {"a minute after it was noted",
       {0x1234, 5, 9600, "/dev/ttyUSB0"},
       std::chrono::seconds(64),
       true},
      {"another port", {0x1234, 5, 9600, "/dev/ttyUSB1"}, std::chrono::seconds(65), true},
      {"another adapter", {0x4321, 5, 9600, "/dev/ttyUSB1"}, std::chrono::seconds(66), true},
  };
  for (const Step& s : steps) {
    const auto said =
        roster.NoteReadout(s.seen, t0 + s.after, "T" + std::to_string(s.after.count()));
    EXPECT_EQ(said.has_value(), s.written) << s.name;
    EXPECT_EQ(said.value_or(""), "") << s.name;
  }
  ASSERT_NE(roster.Of(0x1234), nullptr);
  EXPECT_EQ(roster.Of(0x1234)->port, "/dev/ttyUSB1");
  EXPECT_EQ(roster.Of(0x1234)->lastSeen, "T65");
  EXPECT_EQ(roster.Of(0x1234)->firstSeen, "T0");

  // A folder at the roster's path: said once, then not tried for a minute.
  fs::path folder = dir_ / "folder";
  fs::create_directories(folder / "tq4_roster.ini");
  WindowRoster blocked((folder / "tq4_roster.ini").string());
  EXPECT_EQ(blocked.NoteReadout(first, t0, "T0"), std::optional<std::string>("it is a folder"));
  EXPECT_EQ(blocked.NoteReadout(first, t0 + std::chrono::seconds(1), "T1"), std::nullopt);
}

// The entry of a serial number, whatever case a person typed it in; the
// entry at a place only when one adapter has it; the name a person gave.
TEST_F(WindowRosterTest, EntriesByTheirSerialAndTheirPlace) {
  std::ofstream(Path()) << "[SN 00ab]\nSerial=00ab\nAddress=5\nPort=/dev/ttyUSB0\n"
                           "Label=Boiler room\nLocation=Basement\n"
                           "[SN 1234]\nSerial=1234\nAddress=7\nPort=/dev/ttyUSB0\nLocation=Hall\n"
                           "[SN 2222]\nSerial=2222\nAddress=7\nPort=/dev/ttyUSB0\n"
                           "[SN 3333]\nSerial=33333\nAddress=9\nPort=/dev/ttyUSB0\nLabel=Odd\n";
  const WindowRoster roster(Path());
  struct Case {
    const char* name;
    const RosterEntry* entry;
    std::string shown;  // Name(entry); "-" for no entry
  };
  const Case cases[] = {
      {"a serial in lower case", roster.Of(0x00AB), "Boiler room, Basement"},
      {"a location without a label", roster.Of(0x1234), "Hall"},
      {"no label, no location", roster.Of(0x2222), ""},
      {"a serial of five digits names none", roster.Of(0x3333), "-"},
      {"one adapter at 5", roster.At(5, "/dev/ttyUSB0"), "Boiler room, Basement"},
      {"two adapters at 7", roster.At(7, "/dev/ttyUSB0"), "-"},
      {"another port", roster.At(5, "/dev/ttyUSB1"), "-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.entry == nullptr ? "-" : WindowRoster::Name(c.entry), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace tq4
