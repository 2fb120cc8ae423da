// tq4-monitor's day files as the Counters window's readouts: the lines of one
// port and address, failed readouts as gaps, lines added while the monitor
// writes, and the next day's file; the adapter chosen among those of a file,
// and the history folder whose newest day file is offered first.
#include "ui/MonitorHistory.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include "app/rcfile.h"
#include "ui/CountersHistory.h"

#include <filesystem>
#include <fstream>

namespace tq4 {
namespace {

namespace fs = std::filesystem;

const char* const kHeader =
    "time,port,address,outcome,serial,counter1,counter2,counter3,counter4,counter5,counter6,"
    "counter7,counter8,total1,total2,total3,total4,total5,total6,total7,total8,status,io_time,"
    "channel1,channel2,channel3,channel4,channel5\n";

// A line of port `port`, address 5, counter k = k * c1, channel1 = c1 / 2.
std::string Line(const std::string& time, const std::string& port, int address, std::uint32_t c1) {
  std::string l = time + "," + port + "," + std::to_string(address) + ",OK,0x1234";
  for (int k = 1; k <= 8; ++k) {
    l += "," + std::to_string(c1 * static_cast<std::uint32_t>(k));
  }
  for (int k = 1; k <= 8; ++k) {
    l += "," + std::to_string(c1 * static_cast<std::uint32_t>(k));
  }
  return l + ",0xC000,0.050," + std::to_string(c1 / 2) + ",,,,\n";
}

std::string Failed(const std::string& time, const std::string& port) {
  return time + "," + port + ",,Timeout" + std::string(19, ',') + std::string(5, ',') + "\n";
}

class MonitorHistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tq4_history_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Append(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::app | std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST(MonitorHistoryTimes, Iso8601WithItsOffset) {
  struct Case {
    const char* text;
    bool ok;
    int offset;
  };
  for (const Case& c :
       {Case{"2027-01-05T10:00:01.250+01:00", true, 60},
        Case{"2027-07-05T10:00:01.000-04:30", true, -270},
        Case{"2027-01-05T10:00:01.000Z", true, 0}, Case{"2027-01-05 10:00:01", false, 0},
        Case{"2027-13-05T10:00:01.000+01:00", false, 0}, Case{"", false, 0}}) {
    const std::optional<TLocalDateTime> t = ParseIso8601(c.text);
    ASSERT_EQ(t.has_value(), c.ok) << c.text;
    if (t) {
      EXPECT_EQ(t->utcOffsetMinutes, c.offset) << c.text;
    }
  }
  EXPECT_EQ(FormatIso8601(*ParseIso8601("2027-01-05T10:00:01.250+01:00")),
            "2027-01-05T10:00:01.250+01:00");
}

TEST_F(MonitorHistoryTest, TakesOnePortAndAddressAndFollowsTheNewestFile) {
  Append("tq4-2027-03-27.csv", std::string(kHeader) +
                                   Line("2027-03-27T23:59:58.000+01:00", "/dev/ttyUSB0", 5, 100) +
                                   Line("2027-03-27T23:59:58.100+01:00", "/dev/ttyUSB0", 6, 7) +
                                   Line("2027-03-27T23:59:58.200+01:00", "/dev/ttyUSB1", 5, 9) +
                                   Line("2027-03-27T23:59:59.000+01:00", "/dev/ttyUSB0", 5, 110));
  CountersModel m;
  MonitorHistory h((dir_ / "tq4-2027-03-27.csv").string(), "/dev/ttyUSB0", 5);
  EXPECT_EQ(h.Poll(m), 2U);
  EXPECT_EQ(m.Rows()[0].total, 10.0);
  EXPECT_NEAR(*m.Rows()[0].rate, 10.0, 1e-6);
  EXPECT_EQ(m.Rows()[kCounterSeries].raw, 55.0);
  // A failed readout, then half a line: the gap now, the line once whole.
  const std::string next = Line("2027-03-28T01:59:59.000+01:00", "/dev/ttyUSB0", 5, 130);
  Append("tq4-2027-03-27.csv",
         Failed("2027-03-28T01:59:58.000+01:00", "/dev/ttyUSB0") + next.substr(0, 20));
  EXPECT_EQ(h.Poll(m), 1U);
  EXPECT_EQ(m.Rows()[0].total, std::nullopt);
  Append("tq4-2027-03-27.csv", next.substr(20));
  EXPECT_EQ(h.Poll(m), 1U);
  EXPECT_EQ(m.Rows()[0].total, 30.0);
  EXPECT_EQ(m.Rows()[0].rate, std::nullopt);  // after the failed readout
  // The next day's file, the clocks put forward an hour at 02:00: 4 s later.
  Append("tq4-2027-03-28.csv",
         std::string(kHeader) + Line("2027-03-28T03:00:03.000+02:00", "/dev/ttyUSB0", 5, 150));
  EXPECT_EQ(h.Poll(m), 1U);
  EXPECT_EQ(h.File(), (dir_ / "tq4-2027-03-28.csv").string());
  const std::vector<CountersRow> rows = m.Rows();
  EXPECT_EQ(rows[0].total, 50.0);
  EXPECT_NEAR(*rows[0].rate, 5.0, 1e-6);  // over 4 s, not over an hour and 4 s
  EXPECT_EQ(rows[2].total, 150.0);
  EXPECT_EQ(h.Poll(m), 0U);
}

TEST_F(MonitorHistoryTest, WithoutAPortTheFirstLinesAdapterIsTaken) {
  Append("tq4-2027-01-05.csv",
         std::string(kHeader) + Line("2027-01-05T10:00:00.000+01:00", "/dev/ttyS3", 9, 1) +
             Line("2027-01-05T10:00:00.500+01:00", "/dev/ttyS3", 4, 1000) +
             Line("2027-01-05T10:00:01.000+01:00", "/dev/ttyS3", 9, 3) + "damaged line\n");
  CountersModel m;
  MonitorHistory h((dir_ / "tq4-2027-01-05.csv").string(), "", std::nullopt);
  EXPECT_EQ(h.Poll(m), 2U);
  EXPECT_EQ(h.Port(), "/dev/ttyS3");
  EXPECT_EQ(h.Address(), 9);
  bool readable = true;
  MonitorHistory missing((dir_ / "tq4-2027-01-04.csv").string(), "", std::nullopt);
  CountersModel none;
  EXPECT_EQ(missing.Poll(none, &readable), 2U);  // goes on to the newer file
  MonitorHistory folder(dir_.string(), "", std::nullopt);
  EXPECT_EQ(folder.Poll(none, &readable), 0U);
  EXPECT_FALSE(readable);
}

TEST_F(MonitorHistoryTest, TheAdapterIsChosenAmongThoseOfTheFile) {
  Append("tq4-2027-03-27.csv", std::string(kHeader) +
                                   Failed("2027-03-27T10:00:00.000+01:00", "/dev/ttyUSB1") +
                                   Line("2027-03-27T10:00:00.100+01:00", "/dev/ttyUSB0", 5, 100) +
                                   Line("2027-03-27T10:00:00.200+01:00", "/dev/ttyUSB0", 6, 7) +
                                   Line("2027-03-27T10:00:00.300+01:00", "/dev/ttyUSB1", 5, 9) +
                                   Line("2027-03-27T10:00:01.100+01:00", "/dev/ttyUSB0", 5, 110));
  const std::vector<DayFileAdapter> all = {
      {"/dev/ttyUSB0", 5}, {"/dev/ttyUSB0", 6}, {"/dev/ttyUSB1", 5}};
  struct Case {
    const char* name;
    std::optional<DayFileAdapter> prefer;
    std::size_t chosen;
    double counter1;  // the newest readout's
    std::size_t readouts;
  };
  for (const Case& c :
       {Case{"none preferred: the first line's", std::nullopt, 0, 110, 2},
        Case{"the window's adapter, held", DayFileAdapter{"/dev/ttyUSB1", 5}, 2, 9,
             2},  // and the failed line of its port
        Case{"the window's port, another address: the port's first",
             DayFileAdapter{"/dev/ttyUSB1", 255}, 2, 9, 2},
        Case{"the window's port at address 6", DayFileAdapter{"/dev/ttyUSB0", 6}, 1, 7, 1},
        Case{"the window's adapter, not held: the first line's", DayFileAdapter{"COM3", 5}, 0, 110,
             2}}) {
    CountersHistory h;
    h.Open((dir_ / "tq4-2027-03-27.csv").string(), CountersModel(), c.prefer);
    EXPECT_EQ(h.Adapters(), all) << c.name;
    EXPECT_EQ(h.Chosen(), c.chosen) << c.name;
    EXPECT_EQ(h.Model().Rows()[0].raw, c.counter1) << c.name;
    EXPECT_EQ(h.Model().Size(), c.readouts) << c.name;
  }
  CountersHistory h;
  CountersModel named;
  named.SetInfo(kCounterSeries, {"Energy", "kWh"});
  h.Open((dir_ / "tq4-2027-03-27.csv").string(), named, std::nullopt);
  h.Choose(1);
  EXPECT_EQ(h.Chosen(), 1U);
  EXPECT_EQ(h.Model().Size(), 1U);
  EXPECT_EQ(h.Model().Rows()[0].raw, 7.0);
  EXPECT_EQ(h.Model().Info(kCounterSeries).name, "Energy");
  EXPECT_EQ(h.Status(),
            "Showing " + (dir_ / "tq4-2027-03-27.csv").string() + " (/dev/ttyUSB0, address 6)");
  EXPECT_EQ(AdapterText(all[2]), "/dev/ttyUSB1, address 5");
  // A new adapter's lines: listed at the next poll.
  Append("tq4-2027-03-27.csv", Line("2027-03-27T10:00:02.000+01:00", "/dev/ttyUSB2", 1, 3));
  EXPECT_TRUE(h.Poll());
  EXPECT_EQ(h.Adapters().size(), 4U);
  EXPECT_FALSE(h.Poll());
  h.Close();
  EXPECT_FALSE(h.Active());
  EXPECT_TRUE(h.Adapters().empty());
}

TEST_F(MonitorHistoryTest, TheHistoryFolderOffersItsNewestDayFile) {
  for (const char* name : {"tq4-2027-03-27.csv", "tq4-2027-03-28.csv", "tq4-2027-03-29.csv.gz",
                           "tq4-2027-3-30.csv", "notes.csv"}) {
    Append(name, kHeader);
  }
  fs::create_directories(dir_ / "tq4-2027-03-31.csv");  // a folder: no day file
  EXPECT_EQ(NewestDayFile(dir_.string()), (dir_ / "tq4-2027-03-28.csv").string());
  EXPECT_EQ(NewestDayFile((dir_ / "none").string()), std::nullopt);

  AppConfig = TAppConfig{};
  SettingsPath = (dir_ / "tq4_cfg.ini").string();
  EXPECT_EQ(OfferedDayFile(), "");
  EXPECT_EQ(KeepHistoryFolder((dir_ / "tq4-2027-03-27.csv").string()), "");
  EXPECT_EQ(AppConfig.CountersFolder, dir_.string());
  EXPECT_EQ(OfferedDayFile(), (dir_ / "tq4-2027-03-28.csv").string());
  AppConfig = TAppConfig{};
  LoadSettings();  // kept in the settings file
  EXPECT_EQ(AppConfig.CountersFolder, dir_.string());
  AppConfig.CountersFolder = (dir_ / "empty").string();
  EXPECT_EQ(OfferedDayFile(), (dir_ / "empty").string());  // no day file: the folder
  AppConfig = TAppConfig{};
}

}  // namespace
}  // namespace tq4
