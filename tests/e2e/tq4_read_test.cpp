// tq4-read as a user runs it: against a tq4-devsim process on a
// pseudo-terminal, checking what it prints, its exit status, and that the
// settings file beside it is read but never written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

// Starts `argv` with stdout (and stderr, when asked) on pipes.
pid_t Spawn(const std::vector<std::string>& args, int& outFd, int* errFd) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    return -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> argv;
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  outFd = out[0];
  if (errFd != nullptr) {
    *errFd = err[0];
  } else {
    close(err[0]);
  }
  return pid;
}

// Runs a program to its end.
Result RunProgram(const std::vector<std::string>& args) {
  Result r;
  int outFd = -1;
  int errFd = -1;
  const pid_t pid = Spawn(args, outFd, &errFd);
  if (pid < 0) {
    return r;
  }
  std::thread errReader([&] { r.err = ReadAll(errFd); });
  r.out = ReadAll(outFd);
  errReader.join();
  close(outFd);
  close(errFd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class Tq4ReadTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("tq4_e2e_" + std::to_string(getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    link_ = (dir_ / "tty").string();
  }
  void TearDown() override {
    StopSim();
    fs::remove_all(dir_);
  }

  // Starts tq4-devsim with `options` and waits for its "ready" line.
  void StartSim(std::vector<std::string> options) {
    std::vector<std::string> args = {TQ4_DEVSIM_EXE, "--link", link_};
    args.insert(args.end(), options.begin(), options.end());
    simPid_ = Spawn(args, simOut_, nullptr);
    ASSERT_GT(simPid_, 0);
    std::string line;
    char ch = 0;
    while (read(simOut_, &ch, 1) == 1 && ch != '\n') {
      line += ch;
    }
    ASSERT_EQ(line, "ready " + link_);
  }
  // Stops the simulator and returns what it printed after "ready".
  std::string StopSim() {
    if (simPid_ <= 0) {
      return {};
    }
    kill(simPid_, SIGTERM);
    const std::string rest = ReadAll(simOut_);
    close(simOut_);
    waitpid(simPid_, nullptr, 0);
    simPid_ = -1;
    return rest;
  }

  Result Read(std::vector<std::string> options, const std::string& exe = TQ4_READ_EXE) {
    std::vector<std::string> args = {exe};
    args.insert(args.end(), options.begin(), options.end());
    return RunProgram(args);
  }

  fs::path dir_;
  std::string link_;
  pid_t simPid_ = -1;
  int simOut_ = -1;
};

const std::vector<std::string> kExampleDevice = {
    "--address", "5",      "--counters",     "1,255,65536,0x12345678,0,0,0,0xFFFFFFFF",
    "--status",  "0xC081", "--counter-rate", "0"};

TEST_F(Tq4ReadTest, PrintsTheReportAndExitsZero) {
  StartSim(kExampleDevice);
  const Result r = Read({"--port", link_, "--baud", "9600"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 14U) << r.out;
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d: OK  SN=1234 Addr=0x05\(5\))")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(IO time = \d\.\d{3} Sec)"))) << lines[1];
  // The first readout of a run measures from date-time 0: ten digits.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(Interval: \d{10}\.\d\d Sec)"))) << lines[2];
  EXPECT_EQ(lines[11], " 8: (0xFFFFFFFF)  4294967295");
  EXPECT_EQ(lines[13], "[X][ ][ ][ ][ ][ ][ ][X]  [ ][ ][ ][ ][ ][ ]  [X][X]");
  EXPECT_EQ(StopSim(), "request FF FE 80\n");
}

TEST_F(Tq4ReadTest, ExitStatusFollowsTheOutcome) {
  struct Case {
    std::vector<std::string> sim;
    int status;
    const char* pattern;
  } cases[] = {
      {{"--error", "0x15"}, 2, R"(\d\d:\d\d:\d\d: Error:15<i>  \(\d\.\d{3} Sec</i>\)\n)"},
      {{"--readout-length", "38"},
       3,
       R"(\d\d:\d\d:\d\d: Bab answer format\.<i>  \(\d\.\d{3} Sec</i>\)\n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    StartSim(c.sim);
    const Result r = Read({"--port", link_});
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.pattern))) << r.out;
    StopSim();
  }
  // No such port: reported as a time-out, with the reason on stderr.
  const Result r = Read({"--port", (dir_ / "missing").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(\d\d:\d\d:\d\d: Timeout\.\n)"))) << r.out;
  EXPECT_NE(r.err.find("Port locked"), std::string::npos) << r.err;
}

TEST_F(Tq4ReadTest, CsvPrintsAHeaderAndOneLinePerReadout) {
  StartSim(kExampleDevice);
  const Result r = Read({"--port", link_, "--csv", "--count", "3", "--interval", "0.1"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4U) << r.out;
  EXPECT_EQ(lines[0],
            "time,outcome,serial,address,counter1,counter2,counter3,counter4,counter5,counter6,"
            "counter7,counter8,status,io_time");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(
        lines[i], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3},OK,1234,5,1,255,65536,)"
                             R"(305419896,0,0,0,4294967295,C081,\d\.\d{3})")))
        << lines[i];
  }
  EXPECT_EQ(StopSim(), "request FF FE 80\nrequest FF FE 80\nrequest FF FE 80\n");
}

TEST_F(Tq4ReadTest, ReadsAndSetsTheNetworkAddress) {
  StartSim({"--address", "5"});
  Result r = Read({"--port", link_, "--set-address", "6"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Read device info...\nAddress: 5 (0x05)\nSet new address 6\nO.K.\n");
  r = Read({"--port", link_, "--read-address"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Read device info...\nAddress: 6 (0x06)\n");
  EXPECT_EQ(StopSim(), "request FF FE 0A\nrequest FF FE 7F 05 06\nrequest FF FE 0A\n");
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
  EXPECT_EQ(names, (std::vector<std::string>{"tq4-read",
                                             "tq4_cfg.ini"}));  // the link went with the simulator
}

// The set command names the device's old address. When the read gets no
// answer that address is unknown, and the 0xFF the window sends then can
// renumber every adapter on the line: tq4-read sets nothing unless
// --old-address says what the device has, and also refuses when the device
// answers with another address than --old-address says.
TEST_F(Tq4ReadTest, SetAddressOnlyWithAKnownOldAddress) {
  struct Case {
    std::vector<std::string> sim;
    std::vector<std::string> options;
    int status;
    const char* out;
    const char* requests;
    const char* err;
  } cases[] = {
      {{"--silent"},
       {"--set-address", "6"},
       4,
       "Read device info...\nAddress: ?\n",
       "request FF FE 0A\n",
       "did not tell its address; nothing was set"},
      {{"--silent"},
       {"--set-address", "6", "--old-address", "5"},
       1,
       "Read device info...\nAddress: ?\nSet new address 6\nTimeout\n",
       "request FF FE 0A\nrequest FF FE 7F 05 06\n",
       ""},
      {{"--address", "5"},
       {"--set-address", "6", "--old-address", "7"},
       4,
       "Read device info...\nAddress: 5 (0x05)\n",
       "request FF FE 0A\n",
       "has address 5, not 7"},
      {{"--address", "5"},
       {"--set-address", "6", "--old-address", "5"},
       0,
       "Read device info...\nAddress: 5 (0x05)\nSet new address 6\nO.K.\n",
       "request FF FE 0A\nrequest FF FE 7F 05 06\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back() + " " + c.sim.back());
    StartSim(c.sim);
    std::vector<std::string> options = {"--port", link_};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const Result r = Read(options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(StopSim(), c.requests);
  }
}

// A stored Interval too large for the clock (about 9.3e9 s and more) is
// bounded like --interval: the next readout waits rather than following at
// once.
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
  std::this_thread::sleep_for(500ms);  // ample time for a back-to-back readout
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  const std::string err = ReadAll(errFd);
  close(outFd);
  close(errFd);
  EXPECT_EQ(StopSim(), "request FF FE 80\n");
  EXPECT_NE(err.find("Interval 1e+10 s is out of range; using 1000000 s"), std::string::npos)
      << err;
}

TEST_F(Tq4ReadTest, HelpAndBadUsage) {
  Result r = Read({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--set-address NEW"), std::string::npos);
  EXPECT_NE(r.out.find("--old-address OLD"), std::string::npos);
  EXPECT_NE(r.out.find("Exit status"), std::string::npos);
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--bogus"},
                                              {"--count", "0"},
                                              {"--adapter", "256"},
                                              {"--set-address"},
                                              {"--read-address", "--set-address", "3"},
                                              {"--interval", "-1"},
                                              {"--old-address", "5"},
                                              {"--set-address", "6", "--old-address", "256"}}) {
    r = Read(bad);
    EXPECT_EQ(r.status, 64) << bad.front();
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("tq4-read: "), std::string::npos);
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
