// tq4-read as a user runs it: against a tq4-devsim process on a
// pseudo-terminal, checking what it prints, its exit status, and that the
// settings file beside it is read but never written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../TestTime.h"

#include "Tq4ReadTest.h"

namespace {

using namespace tq4::e2e;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
const std::vector<std::string> kExampleDevice = {
    "--address", "5",      "--counters",     "1,255,65536,0x12345678,0,0,0,0xFFFFFFFF",
    "--status",  "0xC081", "--counter-rate", "0"};

TEST_F(Tq4ReadTest, PrintsTheReportAndExitsZero) {
  StartSim(kExampleDevice);
  const Result r = Read({"--port", link_, "--baud", "9600"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  // The first readout of a run has no earlier one to measure an interval
  // from: no "Interval:" line (the window shows the seconds since 1899).
  ASSERT_EQ(lines.size(), 13U) << r.out;
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d: OK  SN=1234 Addr=0x05\(5\))")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(IO time = \d\.\d{3} Sec)"))) << lines[1];
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[10], " 8: (0xFFFFFFFF)  4294967295");
  EXPECT_EQ(lines[12], "[X][ ][ ][ ][ ][ ][ ][X]  [ ][ ][ ][ ][ ][ ]  [X][X]");
  EXPECT_EQ(StopSim(), "request FF FE 80\n");

  // The second readout of a run measures from the first.
  StartSim(kExampleDevice);
  const Result two = Read({"--port", link_, "--count", "2", "--interval", "0.2"});
  EXPECT_EQ(two.status, 0) << two.err;
  const std::vector<std::string> both = Lines(two.out);
  ASSERT_EQ(both.size(), 28U) << two.out;  // 13, a blank line, 14
  // At least the 0.2 s asked for; how much more (the first readout's own time
  // is in it) is the machine's pace.
  std::smatch interval;
  ASSERT_TRUE(std::regex_match(both[16], interval, std::regex(R"(Interval: (\d+\.\d\d) Sec)")))
      << both[16];
  EXPECT_GE(std::stod(interval[1].str()), 0.2) << both[16];
  EXPECT_LT(std::stod(interval[1].str()), 0.2 + 0.001 * tq4::test::Scaled(10s).count()) << both[16];
}

TEST_F(Tq4ReadTest, ExitStatusFollowsTheOutcome) {
  struct Case {
    std::vector<std::string> sim;
    int status;
    const char* pattern;
  } cases[] = {
      // The console shows plain text: the window's markup is left out.
      {{"--error", "0x15"}, 2, R"(\d\d:\d\d:\d\d: Error:15  \(\d\.\d{3} Sec\)\n)"},
      {{"--readout-length", "38"},
       3,
       R"(\d\d:\d\d:\d\d: Bab answer format\.  \(\d\.\d{3} Sec\)\n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    StartSim(c.sim);
    const Result r = Read({"--port", link_});
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.pattern))) << r.out;
    StopSim();
  }
  // Replies with a wrong checksum: a time-out for the report, but its own
  // status, and stderr says what was heard, asked where, and what to try.
  StartSim({"--bad-checksum-every", "1"});
  Result damaged = Read({"--port", link_, "--timeout", "1", "--count", "2", "--interval", "0"});
  EXPECT_EQ(damaged.status, 9);
  EXPECT_EQ(damaged.err, "tq4-read: Adapter 255 (0xFF) on " + link_ +
                             " at 4800 baud: 1 damaged frame heard: a wrong checksum, or "
                             "several adapters answering at once. Try tq4-read --scan to see "
                             "which addresses answer, and another --baud.\n")
      << "said once for two readouts alike";
  StopSim();
  // A silent adapter: "nothing came back", status 1.
  StartSim({"--silent"});
  damaged = Read({"--port", link_, "--timeout", "0.3"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find(": nothing came back. Try tq4-read --scan"), std::string::npos)
      << damaged.err;
  StopSim();
  // A port named by --port that does not open: the reason on stderr, once,
  // naming the path once; no report, and never "Timeout".
  const fs::path folder = dir_ / "folder";
  fs::create_directories(folder);
  const struct {
    std::string port;
    std::vector<std::string> more;
    std::string err;
  } locked[] = {
      {(dir_ / "missing").string(), {}, "tq4-read: no such port: " + (dir_ / "missing").string()},
      {folder.string(), {}, "tq4-read: not a serial port: " + folder.string()},
      {(dir_ / "missing").string(),
       {"--count", "3", "--interval", "0"},
       "tq4-read: no such port: " + (dir_ / "missing").string()},
  };
  for (const auto& c : locked) {
    std::vector<std::string> options = {"--port", c.port};
    options.insert(options.end(), c.more.begin(), c.more.end());
    const Result r = Read(options);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + "\n");
  }
  // In CSV the readout keeps its line, with the outcome PortLocked.
  const Result r = Read({"--port", folder.string(), "--csv"});
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.out.find(",PortLocked,"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "tq4-read: not a serial port: " + folder.string() + "\n");
}

TEST_F(Tq4ReadTest, CsvPrintsAHeaderAndOneLinePerReadout) {
  StartSim(kExampleDevice);
  const Result r = Read({"--port", link_, "--csv", "--count", "3", "--interval", "0.1"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4U) << r.out;
  EXPECT_EQ(lines[0],
            "time,address,outcome,serial,counter1,counter2,counter3,counter4,counter5,counter6,"
            "counter7,counter8,status,io_time");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(
        lines[i], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d,5,OK,0x1234,1,)"
                             R"(255,65536,)"
                             R"(305419896,0,0,0,4294967295,0xC081,\d\.\d{3})")))
        << lines[i];
  }
  EXPECT_EQ(StopSim(), "request FF FE 80\nrequest FF FE 80\nrequest FF FE 80\n");
}

TEST_F(Tq4ReadTest, ReadsTheSettingsBesideItAndNeverWritesThem) {
  StartSim({"--address", "5"});
  // A copy of the program in a folder of its own, with its settings file.
  const fs::path exe = dir_ / "tq4-read";
  fs::copy_file(TQ4_READ_EXE, exe);
  const std::string ini = "; kept as it is\n[LINK]\nComPort=" + link_ +
                          "\nBaudRate=9600\nAdapterAddr=0x05\nComputerAddr=0x10\n";
  std::ofstream(dir_ / "tq4_cfg.ini", std::ios::binary) << ini;
  const auto written = fs::last_write_time(dir_ / "tq4_cfg.ini");

  Result r = Read({}, exe.string());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Options win over the file.
  r = Read({"--adapter", "0xFF", "--computer", "0xFE"}, exe.string());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(StopSim(), "request 05 10 80\nrequest FF FE 80\n");

  EXPECT_EQ(ReadFile(dir_ / "tq4_cfg.ini"), ini);
  EXPECT_EQ(fs::last_write_time(dir_ / "tq4_cfg.ini"), written);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // The link went with the simulator; the roster beside the settings notes
  // the adapter that answered.
  EXPECT_EQ(names, (std::vector<std::string>{"tq4-read", "tq4_cfg.ini", "tq4_roster.ini"}));
}

// How long the main thread of `pid` has asked the system to sleep, in whole
// seconds from now, while it sleeps (nanosleep or clock_nanosleep, as read from
// /proc); -1 while it does anything else.
long SleepingFor(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream in(proc + "/syscall");
  long number = -1;
  std::string clock, flags, request;
  in >> number >> clock >> flags >> request;
#ifdef SYS_nanosleep
  if (in && number == SYS_nanosleep) {
    request = clock;  // nanosleep(request, remaining)
    flags = "0";
  } else
#endif
      if (!in || number != SYS_clock_nanosleep) {
    return -1;
  }
  timespec asked{};
  const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  const bool read =
      mem >= 0 && pread(mem, &asked, sizeof asked,
                        static_cast<off_t>(std::stoull(request, nullptr, 16))) == sizeof asked;
  if (mem >= 0) close(mem);
  if (!read) return -1;
  if ((std::stoul(flags, nullptr, 16) & TIMER_ABSTIME) != 0) {
    timespec now{};
    clock_gettime(static_cast<clockid_t>(std::stol(clock, nullptr, 16)), &now);
    return asked.tv_sec - now.tv_sec;
  }
  return asked.tv_sec;
}

// A stored Interval too large for the clock (about 9.3e9 s and more) is
// bounded like --interval: after the first readout the program sleeps the
// 1000000 s, rather than following at once.
TEST_F(Tq4ReadTest, HugeStoredIntervalIsBoundedNotBackToBack) {
  StartSim(kExampleDevice);
  const fs::path exe = dir_ / "tq4-read";
  fs::copy_file(TQ4_READ_EXE, exe);
  std::ofstream(dir_ / "tq4_cfg.ini", std::ios::binary)
      << "[LINK]\nComPort=" << link_ << "\n[Request]\nInterval=1e10\n";
  int outFd = -1;
  int errFd = -1;
  const pid_t pid = Spawn({exe.string(), "--csv", "--count", "2"}, outFd, &errFd);
  ASSERT_GT(pid, 0);
  // The header and the first readout's line.
  int lines = 0;
  char ch = 0;
  while (lines < 2 && read(outFd, &ch, 1) == 1) {
    lines += ch == '\n' ? 1 : 0;
  }
  EXPECT_EQ(lines, 2);
  long asleep = -1;
  EXPECT_TRUE(tq4::test::WaitUntil([&] { return (asleep = SleepingFor(pid)) >= 0; }))
      << "no sleep before the next readout";
  EXPECT_GE(asleep, 1000000 - 60) << "not the bound of 1000000 s";
  EXPECT_LE(asleep, 1000000);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  const std::string err = ReadAll(errFd);
  close(outFd);
  close(errFd);
  EXPECT_EQ(StopSim(), "request FF FE 80\n");
  EXPECT_NE(err.find("Interval 1e+10 s is out of range; using 1000000 s"), std::string::npos)
      << err;
}

// What scripts rely on: the settings file to read, the time-out, the exit
// status of a port that is not there, and the data log.
TEST_F(Tq4ReadTest, ScriptingOptions) {
  StartSim({"--address", "5", "--counter-rate", "0"});
  // --config names the settings file; it is read, never written.
  const fs::path ini = dir_ / "elsewhere.ini";
  const std::string text = "[LINK]\nComPort=" + link_ + "\nAdapterAddr=0x05\nComputerAddr=0x10\n";
  std::ofstream(ini, std::ios::binary) << text;
  Result r = Read({"--config", ini.string(), "--csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(ini), text);
  r = Read({"--config", (dir_ / "missing.ini").string()});
  EXPECT_EQ(r.status, 66);
  EXPECT_NE(r.err.find("cannot read the settings file"), std::string::npos) << r.err;

  // --log appends the data log lines, without the window.
  const fs::path log = dir_ / "data.log";
  std::ofstream(log, std::ios::binary) << "kept\r\n";
  r = Read({"--port", link_, "--log", log.string(), "--count", "2", "--interval", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(StopSim(), "request 05 10 80\nrequest FF FE 80\nrequest FF FE 80\n");
  const std::string logged = ReadFile(log);
  EXPECT_TRUE(
      std::regex_match(logged, std::regex("kept\r\n(\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d>"
                                          "  OK \\d\\.\\d\\d\r\n){2}")))
      << logged;

  // --timeout: a silent device is given up after it, not after 5 s, and the
  // log says "Timeout".
  StartSim({"--silent"});
  const auto t0 = std::chrono::steady_clock::now();
  r = Read({"--port", link_, "--timeout", "0.5", "--log", log.string()});
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(took, 4s);
  EXPECT_NE(ReadFile(log).find(">  Timeout\r\n"), std::string::npos);

  // The configured port is not there: said at once, no readout attempted.
  const std::string gone = "[LINK]\nComPort=" + (dir_ / "no-such-tty").string() + "\n";
  std::ofstream(ini, std::ios::binary | std::ios::trunc) << gone;
  r = Read({"--config", ini.string()});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no such port: " + (dir_ / "no-such-tty").string()), std::string::npos)
      << r.err;
}

// CSV times carry the offset of the local zone from UTC.
TEST_F(Tq4ReadTest, CsvTimesCarryTheUtcOffset) {
  StartSim({"--quiet"});
  struct Case {
    const char* tz;
    const char* offset;
  } cases[] = {{"UTC0", "+00:00"}, {"<+0530>-5:30", "+05:30"}, {"<-03>3", "-03:00"}};
  const char* saved = getenv("TZ");
  const std::string before = saved != nullptr ? saved : "";
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    const Result r = Read({"--port", link_, "--csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1].substr(23, 6), c.offset) << lines[1];
  }
  if (saved != nullptr) {
    setenv("TZ", before.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

// A settings file that is named (or lies beside the program) but cannot be
// read ends the run with its own status and the reason, before anything is
// sent: not a folder, a device, a FIFO (whose open must not wait for a
// writer) or an oversized file read as the defaults.
TEST_F(Tq4ReadTest, UnreadableSettingsFileEndsTheRunBeforeAnythingIsSent) {
  StartSim({"--counter-rate", "0"});
  const fs::path fifo = dir_ / "fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path big = dir_ / "big.ini";
  {
    std::ofstream out(big, std::ios::binary);
    out << "[LINK]\nComPort=" << link_ << "\n";
    out << std::string(20U << 20, ';');
  }
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir_.string(), "it is a folder"},         {"/dev/zero", "it is not a regular file"},
      {"/dev/null", "it is not a regular file"}, {fifo.string(), "it is not a regular file"},
      {big.string(), "it is larger than 16 MB"}, {(dir_ / "missing.ini").string(), "no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // timeout(1) ends a run that hangs in the open (exit status 124).
    const Result r =
        RunProgram({"/usr/bin/timeout", "20", TQ4_READ_EXE, "--config", c.path, "--port", link_});
    EXPECT_EQ(r.status, 66) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot read the settings file " + c.path + ": " + c.reason),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(StopSim(), "") << "a request went out";
}

TEST_F(Tq4ReadTest, ABaudRateOfZeroOrBelowInTheSettingsIsRefused) {
  StartSim({"--counter-rate", "0"});
  for (const char* baud : {"0", "-5"}) {
    SCOPED_TRACE(baud);
    const fs::path ini = dir_ / "baud.ini";
    std::ofstream(ini, std::ios::binary | std::ios::trunc)
        << "[LINK]\nComPort=" << link_ << "\nBaudRate=" << baud << "\n";
    const Result r = RunProgram({"/usr/bin/timeout", "20", TQ4_READ_EXE, "--config", ini.string()});
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_NE(r.err.find("BaudRate=" + std::string(baud) + ": the baud rate must be above 0"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(StopSim(), "") << "a request went out";
}

// A data log that cannot be written is said once on stderr; the readouts go
// on, and the run ends with its own status, unless a readout failed.
TEST_F(Tq4ReadTest, DataLogThatCannotBeWrittenIsSaidAndHasItsOwnStatus) {
  StartSim({"--counter-rate", "0"});
  const fs::path fifo = dir_ / "log.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& log :
       {fifo.string(), dir_.string(), std::string("/dev/full"), (dir_ / "no" / "x.log").string()}) {
    SCOPED_TRACE(log);
    const Result r = Read({"--port", link_, "--log", log, "--count", "2", "--interval", "0"});
    EXPECT_EQ(r.status, 74) << r.err;
    EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 10) << r.out;  // the reports
    const std::string said = "tq4-read: cannot write the data log " + log;
    const std::size_t at = r.err.find(said);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said more than once: " << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "no"));
  // A failed readout keeps its own status.
  StopSim();
  StartSim({"--silent"});
  const Result r = Read({"--port", link_, "--log", "/dev/full", "--timeout", "0.3"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write the data log /dev/full"), std::string::npos) << r.err;
}

// In the hour that the end of summer time repeats, each CSV time carries the
// offset of its own pass. The clock is set with faketime (package faketime).
TEST_F(Tq4ReadTest, CsvTimesInTheRepeatedHourCarryTheirPassesOffset) {
  const std::string faketime = "/usr/bin/faketime";
  if (access(faketime.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "faketime is not installed (package faketime)";
  }
  StartSim({"--quiet"});
  struct Case {
    const char* tz;
    long long utc;       // seconds since 1970 (UTC)
    const char* local;   // the local time the line begins with
    const char* offset;  // and its offset
  } cases[] = {
      {"Europe/Berlin", 1792888200, "2026-10-25T02:30:00", "+02:00"},        // 00:30 UTC
      {"America/St_Johns", 1793508300, "2026-11-01T01:15:00", "-03:30"},     // 04:45 UTC
      {"Australia/Lord_Howe", 1775313900, "2026-04-05T01:45:00", "+11:00"},  // 14:45 UTC
  };
  // faketime preloads its library ahead of everything; a sanitizer build's runtime
  // then does not come first, which it refuses unless told that this is wanted.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                  (asan != nullptr && *asan != '\0' ? ":" : "") +
                                  "verify_asan_link_order=0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    const Result r =
        RunProgram({"/usr/bin/env", std::string("TZ=") + c.tz, asanOptions, "FAKETIME_FMT=%s",
                    "FAKETIME_DONT_FAKE_MONOTONIC=1", faketime, "-f", "@" + std::to_string(c.utc),
                    TQ4_READ_EXE, "--port", link_, "--csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2U) << r.out;
    EXPECT_EQ(lines[1].substr(0, 19), c.local) << lines[1];
    EXPECT_EQ(lines[1].substr(23, 6), c.offset) << lines[1];
  }
}

TEST_F(Tq4ReadTest, HelpAndBadUsage) {
  Result r = Read({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--set-address NEW"), std::string::npos);
  EXPECT_NE(r.out.find("--old-address OLD"), std::string::npos);
  for (const char* option : {"--scan", "--from A", "--config FILE", "--timeout S", "--log FILE"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  EXPECT_NE(r.out.find("Exit status"), std::string::npos);
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--bogus"},
                                              {"--count", "0"},
                                              {"--adapter", "256"},
                                              {"--set-address"},
                                              {"--read-address", "--set-address", "3"},
                                              {"--interval", "-1"},
                                              {"--old-address", "5"},
                                              {"--set-address", "6", "--old-address", "256"},
                                              {"--from", "3"},
                                              {"--scan", "--from", "9", "--to", "3"},
                                              {"--scan", "--read-address"},
                                              {"--timeout", "0"},
                                              {"--timeout", "1e-300"},
                                              {"--read-address", "--log", "x"}}) {
    r = Read(bad);
    EXPECT_EQ(r.status, 64) << bad.front();
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("tq4-read: "), std::string::npos);
  }
}

// --version: the program's name and version, one line, for tq4-read and the simulator.
TEST_F(Tq4ReadTest, VersionIsOneLine) {
  for (const char* exe : {TQ4_READ_EXE, TQ4_DEVSIM_EXE}) {
    const Result r = RunProgram({exe, "--version"});
    EXPECT_EQ(r.status, 0) << exe;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(tq4-(read|devsim) \d+\.\d+\.\d+\n)")))
        << r.out;
  }
}

// The help names this system's port forms; --list-ports prints device paths only.
TEST_F(Tq4ReadTest, HelpNamesThePortFormsAndListPortsPrintsDevices) {
  Result r = Read({"--help"});
  EXPECT_NE(r.out.find("/dev/ttyUSB0"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("@PORTS@"), std::string::npos);
  r = Read({"--list-ports"});
  EXPECT_EQ(r.status, 0);
  for (const std::string& line : Lines(r.out)) {
    EXPECT_EQ(line.rfind("/dev/", 0), 0U) << line;
  }
}

}  // namespace

namespace {

// --calc: Expr1..Expr5 of the settings file after the report and in the CSV;
// a failing expression is said once on stderr, however many readouts.
TEST_F(Tq4ReadTest, CalcEvaluatesTheSettingsExpressions) {
  StartSim(kExampleDevice);
  const fs::path ini = dir_ / "calc.ini";
  std::ofstream(ini) << "[LINK]\nComPort=" << link_
                     << "\nAdapterAddr=5\n[Calculation]\nExpr1=(X1 * 5000) /0xFFFF\n"
                        "Expr2=x3 / 2\nExpr3=\nExpr4=T1\nExpr5=X2 / (X5)\n"
                        "[Monitor]\nChannel1=Energy;kWh;energy;total_increasing\n";
  Result r = Read({"--config", ini.string(), "--calc"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 17U) << r.out;
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"Energy: 0.0762951094834821 kWh", "Channel 2: 32768",
                                      "Channel 4: -", "Channel 5: -"}));
  r = Read({"--config", ini.string(), "--calc", "--csv", "--count", "3", "--interval", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> csv = Lines(r.out);
  ASSERT_EQ(csv.size(), 4U) << r.out;
  EXPECT_EQ(csv[0].substr(csv[0].find(",io_time")),
            ",io_time,channel1,channel2,channel3,channel4,channel5");
  EXPECT_EQ(csv[3].substr(csv[3].rfind("0xC081,") + 12), ",0.0762951094834821,32768,,,") << csv[3];
  // Each failure once, with the evaluator's message (UTF-8) and position.
  EXPECT_EQ(Lines(r.err),
            (std::vector<std::string>{
                "tq4-read: [Calculation] Expr4 \"T1\": at position 2: "
                "\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB5\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xBD\xD0\xB0\xD1\x8F "
                "\"T1\" \xD0\xBD\xD0\xB5 \xD1\x81\xD1\x83\xD1\x89\xD0\xB5\xD1\x81\xD1\x82\xD1\x83"
                "\xD0\xB5\xD1\x82.",
                "tq4-read: [Calculation] Expr5 \"X2 / (X5)\": at position 9: "
                "\xD0\x94\xD0\xB5\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 \xD0\xBD\xD0\xB0 "
                "\xD0\xBD\xD1\x83\xD0\xBB\xD1\x8C"}))
      << r.err;
  EXPECT_EQ(Read({"--config", ini.string(), "--calc", "--scan"}).status, 64);
}

}  // namespace
