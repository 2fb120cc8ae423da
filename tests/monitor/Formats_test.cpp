// The text forms of a readout: local time with its offset, the JSON state of
// the MQTT message and the CSV line, and the daily CSV files.
#include "monitor/Formats.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "../ScopedEnv.h"
#include "../app/TestSmallDisk.h"
#include "monitor/CsvDayLog.h"

namespace tq4::monitor {
namespace {

using std::chrono::system_clock;

// A zone with summer time, written out so that no time zone database is needed.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// A moment given in UTC.
system_clock::time_point Utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
}

class InZone {
 public:
  explicit InZone(const char* tz) : env_("TZ", tz) { tzset(); }
  ~InZone() { tzset(); }

 private:
  test::ScopedEnv env_;
};

Sample Answered() {
  Sample s;
  s.time = Utc(2026, 12, 16, 9, 15, 30, 42);
  s.port = "/dev/ttyUSB0";
  s.address = 5;
  s.outcome = Outcome::Ok;
  s.serial = 0x1234;
  s.raw = {1, 255, 65536, 0x12345678, 0, 0, 0, 0xFFFFFFFF};
  s.totals = {1, 255, 65536, 0x12345678, 0, 0, 0x100000000ULL, 0x1FFFFFFFFULL};
  s.status = 0xC081;
  s.ioTime = 0.0524;
  s.channels = {76.29373, std::nullopt, -0.5, 1e21, std::nullopt};
  return s;
}

TEST(Formats, LocalTimeCarriesItsOffset) {
  {
    const InZone zone(kCentralEurope);
    EXPECT_EQ(IsoTime(Utc(2026, 12, 16, 9, 15, 30, 7)), "2026-12-16T10:15:30.007+01:00");
    EXPECT_EQ(IsoTime(Utc(2026, 7, 1, 22, 30, 0, 999)), "2026-07-02T00:30:00.999+02:00");
    EXPECT_EQ(LocalDate(Utc(2026, 7, 1, 22, 30, 0)), "2026-07-02");
  }
  {
    const InZone zone("<-0330>3:30");
    EXPECT_EQ(IsoTime(Utc(2026, 1, 1, 2, 0, 0)), "2025-12-31T22:30:00.000-03:30");
  }
  {
    const InZone zone("UTC0");
    EXPECT_EQ(IsoTime(Utc(2026, 1, 1, 2, 0, 0)), "2026-01-01T02:00:00.000+00:00");
  }
}

TEST(Formats, StateJsonAndCsvLineOfAnAnsweredReadout) {
  const InZone zone(kCentralEurope);
  const Sample s = Answered();
  EXPECT_EQ(StateJson(s),
            "{\"time\":\"2026-12-16T10:15:30.042+01:00\",\"port\":\"/dev/ttyUSB0\",\"address\":5,"
            "\"serial\":\"1234\",\"counters\":[1,255,65536,305419896,0,0,0,4294967295],"
            "\"totals\":[1,255,65536,305419896,0,0,4294967296,8589934591],\"status\":49281,"
            "\"io_time\":0.052,\"channels\":[76.29373,null,-0.5,1E21,null]}");
  EXPECT_EQ(CsvHeader(),
            "time,port,address,outcome,serial,counter1,counter2,counter3,counter4,counter5,"
            "counter6,counter7,counter8,total1,total2,total3,total4,total5,total6,total7,total8,"
            "status,io_time,channel1,channel2,channel3,channel4,channel5");
  EXPECT_EQ(CsvLine(s),
            "2026-12-16T10:15:30.042+01:00,/dev/ttyUSB0,5,OK,0x1234,1,255,65536,305419896,0,0,0,"
            "4294967295,1,255,65536,305419896,0,0,4294967296,8589934591,0xC081,0.052,76.29373,,"
            "-0.5,1E21,");
}

TEST(Formats, FailedReadoutsLeaveTheirFieldsEmpty) {
  const InZone zone(kCentralEurope);
  Sample s = Answered();
  s.outcome = Outcome::Timeout;
  s.ioTime = 0;
  s.port = "COM,3 \"x\"";  // quoted as CSV wants
  EXPECT_EQ(CsvLine(s), "2026-12-16T10:15:30.042+01:00,\"COM,3 \"\"x\"\"\",5,Timeout,0x1234" +
                            std::string(23, ','));
  s.outcome = Outcome::DeviceError;
  s.errorCode = 0x0F;
  s.serial.reset();
  s.ioTime = 0.01;
  EXPECT_EQ(CsvLine(s), "2026-12-16T10:15:30.042+01:00,\"COM,3 \"\"x\"\"\",5,Error:0F," +
                            std::string(18, ',') + "0.010,,,,,");
  // The outcome words are tq4-read's, so that one script reads both tools' files.
  s.outcome = Outcome::BadFormat;
  EXPECT_NE(CsvLine(s).find(",5,BadAnswer,"), std::string::npos) << CsvLine(s);
  s.outcome = Outcome::PortLocked;
  s.ioTime = 0;
  EXPECT_NE(CsvLine(s).find(",5,PortLocked,"), std::string::npos) << CsvLine(s);
  // Fields of a header and a line match in number.
  const auto fields = [](const std::string& line) {
    return std::count(line.begin(), line.end(), ',');
  };
  EXPECT_EQ(fields(CsvHeader()), fields(CsvLine(Answered())));
  s.port = "/dev/ttyS0";
  EXPECT_EQ(fields(CsvHeader()), fields(CsvLine(s)));
  EXPECT_NE(StateJson(s).find("\"port\":\"/dev/ttyS0\""), std::string::npos);
  s.port = "a\"b\\c\n";
  EXPECT_NE(StateJson(s).find("\"port\":\"a\\\"b\\\\c\\u000a\""), std::string::npos);
}

class CsvFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tq4_monitor_csv_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::filesystem::path dir_;
};

TEST_F(CsvFiles, OneFilePerLocalDayEachWithOneHeader) {
  const InZone zone(kCentralEurope);
  CsvDayLog log((dir_ / "sub").string());
  std::string error;
  ASSERT_TRUE(log.Prepare(error)) << error;  // makes the directory with its parent
  Sample s = Answered();
  s.time = Utc(2026, 12, 16, 22, 59, 59, 500);  // 23:59:59.5 local
  log.Readout(s);
  s.outcome = Outcome::Timeout;
  log.Readout(s);
  s.time = Utc(2026, 12, 16, 23, 0, 0, 500);  // 00:00:00.5 local, the next day
  s.outcome = Outcome::Ok;
  log.Readout(s);

  const std::string first = Read(dir_ / "sub" / "tq4-2026-12-16.csv");
  const std::string second = Read(dir_ / "sub" / "tq4-2026-12-17.csv");
  EXPECT_EQ(log.FileFor(s.time), (dir_ / "sub" / "tq4-2026-12-17.csv").string());
  s.time = Utc(2026, 12, 16, 22, 59, 59, 500);
  s.outcome = Outcome::Ok;
  const std::string ok = CsvLine(s);
  s.outcome = Outcome::Timeout;
  EXPECT_EQ(first, CsvHeader() + "\n" + ok + "\n" + CsvLine(s) + "\n");
  s.time = Utc(2026, 12, 16, 23, 0, 0, 500);
  s.outcome = Outcome::Ok;
  EXPECT_EQ(second, CsvHeader() + "\n" + CsvLine(s) + "\n");
}

TEST_F(CsvFiles, ADayFileOfTheFormWithoutChannelsKeepsItsForm) {
  const InZone zone(kCentralEurope);
  std::filesystem::create_directories(dir_);
  std::string header = CsvHeader();
  header.erase(header.find(",channel1"));
  Sample s = Answered();
  std::string old = CsvLine(s);
  old.erase(old.find(",76.29373"));
  const auto day = dir_ / "tq4-2026-12-16.csv";
  std::ofstream(day) << header << "\n" << old << "\n";
  CsvDayLog log(dir_.string());
  log.Readout(s);
  s.outcome = Outcome::Timeout;
  log.Readout(s);
  const std::string text = Read(day);
  EXPECT_EQ(text, header + "\n" + old + "\n" + old + "\n" +
                      "2026-12-16T10:15:30.042+01:00,/dev/ttyUSB0,5,Timeout,0x1234" +
                      std::string(18, ',') + "\n");
  // The next day's file has the channels.
  s.outcome = Outcome::Ok;
  s.time += std::chrono::hours(24);
  log.Readout(s);
  EXPECT_EQ(Read(dir_ / "tq4-2026-12-17.csv"), CsvHeader() + "\n" + CsvLine(s) + "\n");
}

TEST_F(CsvFiles, ADirectoryThatCannotBeMadeIsSaid) {
  std::filesystem::create_directories(dir_);
  std::ofstream(dir_ / "file") << "x";
  CsvDayLog log((dir_ / "file" / "csv").string());
  std::string error;
  EXPECT_FALSE(log.Prepare(error));
  EXPECT_NE(error.find("cannot make the CSV directory"), std::string::npos) << error;
}

TEST_F(CsvFiles, AFullDiskLosesWholeLinesNeverTheFile) {
  std::filesystem::create_directories(dir_);
  testing_files::SmallDisk disk(dir_.string(), 64 * 1024);
  if (!disk.Mounted()) {
    GTEST_SKIP() << disk.Why();
  }
  CsvDayLog log(dir_.string());
  std::vector<std::string> said;
  log.OnMessage = [&said](const std::string& text) { said.push_back(text); };
  const Sample s = Answered();
  log.Readout(s);
  log.Readout(s);
  const std::string path = log.FileFor(s.time);
  const std::string before = Read(path);
  disk.Fill((dir_ / "filler").string());
  // The last page of the file may still take a few lines; then lines are lost.
  const std::string line = CsvLine(s) + "\n";
  constexpr int kMore = 40;  // more than a page of lines
  for (int i = 0; i < kMore; ++i) {
    log.Readout(s);
  }
  const std::string full = Read(path);
  ASSERT_EQ(full.compare(0, before.size(), before), 0);
  const std::string added = full.substr(before.size());
  EXPECT_EQ(added.size() % line.size(), 0U) << "a part of a line was written";
  for (std::size_t at = 0; at + line.size() <= added.size(); at += line.size()) {
    EXPECT_EQ(added.substr(at, line.size()), line);
  }
  EXPECT_LT(added.size(), kMore * line.size()) << "nothing was lost: the disk was not full";
  ASSERT_EQ(said.size(), 1U);  // said once, not for every line
  EXPECT_NE(said[0].find("lines are lost"), std::string::npos);
  // The reason is the true one.
  EXPECT_TRUE(said[0].find(": No space left on device;") != std::string::npos ||
              said[0].find(": disk full;") != std::string::npos)
      << said[0];
  std::filesystem::remove(dir_ / "filler");
  log.Readout(s);
  EXPECT_EQ(Read(path), full + line);
  ASSERT_EQ(said.size(), 2U);
  EXPECT_NE(said[1].find("written again"), std::string::npos);
}

TEST_F(CsvFiles, ALinkAtTheDaysPathIsNeitherFollowedNorKeptQuiet) {
  std::filesystem::create_directories(dir_);
  CsvDayLog log(dir_.string());
  std::vector<std::string> said;
  log.OnMessage = [&said](const std::string& text) { said.push_back(text); };
  const Sample s = Answered();
  const std::string path = log.FileFor(s.time);
  const auto target = dir_ / "target";
  std::ofstream(target) << "keep\n";
  std::filesystem::create_symlink(target, path);
  log.Readout(s);
  log.Readout(s);
  EXPECT_EQ(Read(target), "keep\n");
  ASSERT_EQ(said.size(), 1U);
  EXPECT_EQ(said[0], path +
                         " is a symbolic link, which is not followed; lines are lost until it "
                         "is removed");
  std::filesystem::remove(path);
  log.Readout(s);
  EXPECT_EQ(Read(path), CsvHeader() + "\n" + CsvLine(s) + "\n");
  ASSERT_EQ(said.size(), 2U);
  EXPECT_NE(said[1].find("written again"), std::string::npos);
}

}  // namespace
}  // namespace tq4::monitor

namespace tq4::monitor {
namespace {

// Runs the shell command `command` with `in` as its standard input; its
// output, or nothing when it fails.
std::optional<std::string> Filter(const std::string& command, const std::string& in,
                                  const std::filesystem::path& dir) {
  std::ofstream(dir / "in", std::ios::binary) << in;
  const std::string run = "cd '" + dir.string() + "' && " + command + " < in > out 2> err";
  if (std::system(run.c_str()) != 0) {
    return std::nullopt;
  }
  std::ifstream f(dir / "out", std::ios::binary);
  std::ostringstream out;
  out << f.rdbuf();
  return out.str();
}

class Receivers : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tq4_monitor_receivers_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// Every control character 0x00..0x1F, quotes, backslashes and code page 1251
// text in the port's name: jq takes the state message and gives the name
// back, in UTF-8.
TEST_F(Receivers, JsonEscapesEveryControlCharacterAsJqReadsIt) {
  if (std::system("command -v jq > /dev/null") != 0) {
    GTEST_SKIP() << "jq is not installed (scripts/setup installs it)";
  }
  std::string port;
  for (int c = 0; c < 0x20; ++c) {
    port += static_cast<char>(c);
  }
  port += "\"\\/\x7F";
  Sample s = Answered();
  s.port = port;
  const auto back = Filter("jq -j .port", StateJson(s), dir_);
  ASSERT_TRUE(back) << StateJson(s);
  EXPECT_EQ(*back, port) << StateJson(s);
  // Text that is not UTF-8 is read as code page 1251.
  s.port = "\xCF\xEE\xF0\xF2 1";  // "Порт 1"
  EXPECT_EQ(Filter("jq -j .port", StateJson(s), dir_), std::optional<std::string>("Порт 1"));
  s.port = "Порт 1";  // UTF-8 stays as it is
  EXPECT_EQ(Filter("jq -j .port", StateJson(s), dir_), std::optional<std::string>("Порт 1"));
}

// A field with line breaks, commas and quotes: ssconvert reads the line as
// one row with the field whole.
TEST_F(Receivers, CsvFieldsWithLineBreaksAreOneFieldForSsconvert) {
  if (std::system("command -v ssconvert > /dev/null") != 0) {
    GTEST_SKIP() << "ssconvert is not installed (scripts/setup installs gnumeric)";
  }
  Sample s = Answered();
  s.port = "line 1\nline 2\r\n\"3\", \xCF\xEE\xF0\xF2";
  std::ofstream(dir_ / "day.csv", std::ios::binary) << CsvHeader() << "\n" << CsvLine(s) << "\n";
  // Row 2, column 2 as ssconvert sees it, and the number of rows.
  const std::string cmd =
      "ssconvert --export-type=Gnumeric_stf:stf_assistant "
      "-O 'separator=| quoting-mode=never eol=unix' day.csv rows.txt > /dev/null 2>&1 && "
      "cat rows.txt";
  const auto rows = Filter(cmd, "", dir_);
  ASSERT_TRUE(rows);
  const std::string expected = "line 1\nline 2\r\n\"3\", Порт";
  EXPECT_NE(rows->find("|" + expected + "|5|OK|0x1234|"), std::string::npos) << *rows;
}

}  // namespace
}  // namespace tq4::monitor
