// tq4-read's address change and scan as a user runs them: against a
// tq4-devsim process on a pseudo-terminal, checking what it prints, its exit
// status and the requests that reach the line, also on lines that echo, answer
// late or in pieces, and when a signal ends a scan.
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

TEST_F(Tq4ReadTest, ReadsAndSetsTheNetworkAddress) {
  StartSim({"--address", "5"});
  Result r = Read({"--port", link_, "--set-address", "6"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Read device info...\nAddress: 5 (0x05)\nCheck address 6 is free...\n"
            "Set new address 6\nO.K.\nO.K. SN=1234 answers at 6, as before\n");
  r = Read({"--port", link_, "--read-address"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Read device info...\nAddress: 6 (0x06)\n");
  EXPECT_EQ(StopSim(),
            "request FF FE 0A\nrequest 06 FE 80\nrequest 06 FE 80\nrequest 06 FE 80\nrequest 05 FE "
            "80\nrequest FF FE 7F 05 06\n"
            "request 06 FE 80\nrequest FF FE 0A\n");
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
       "Read device info...\nAddress: ?\nNot set: the old address is unknown\n",
       "request FF FE 0A\n",
       "did not tell its address; nothing was set"},
      {{"--silent"},
       {"--set-address", "6", "--old-address", "5"},
       1,
       "Read device info...\nAddress: ?\nCheck address 6 is free...\nSet new address 6\n"
       "Timeout\n",
       // After the set without a reply, the new address is looked at.
       "request FF FE 0A\nrequest 06 FE 80\nrequest 06 FE 80\nrequest 06 FE 80\nrequest 05 FE "
       "80\nrequest FF FE 7F 05 06\n"
       "request 06 FE 80\n",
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
       "Read device info...\nAddress: 5 (0x05)\nCheck address 6 is free...\n"
       "Set new address 6\nO.K.\nO.K. SN=1234 answers at 6, as before\n",
       "request FF FE 0A\nrequest 06 FE 80\nrequest 06 FE 80\nrequest 06 FE 80\nrequest 05 FE "
       "80\nrequest FF FE 7F 05 06\n"
       "request 06 FE 80\n",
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

// A line of several adapters: --scan prints one line per address that
// answers, as it goes; two adapters at one address show as a damaged reply.
TEST_F(Tq4ReadTest, ScanPrintsOneLinePerAdapter) {
  StartSim({"--address", "3", "--status", "0xC081", "--add-adapter", "7,0x2222", "--add-adapter",
            "9,0x3333", "--add-adapter", "9,0x4444", "--quiet"});
  struct Case {
    std::vector<std::string> options;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {{"--to", "12"},
       0,
       "Address 3 (0x03): SN=1234 Status=C081\n"
       "Address 7 (0x07): SN=2222 Status=C000\n"
       "something answers at 9 but the reply is damaged\n",
       "tq4-read: 3 answers at 0..12\n"},
      {{"--from", "4", "--to", "6"}, 1, "", "tq4-read: Nothing answers at 4..6\n"},
      {{"--from", "9", "--to", "9", "--csv"},
       3,
       "address,outcome,serial,status\n9,Damaged,,\n",
       "tq4-read: 1 answer at 9..9\n"},
      {{"--from", "2", "--to", "7", "--csv"},
       0,
       "address,outcome,serial,status\n3,OK,0x1234,0xC081\n7,OK,0x2222,0xC000\n",
       "tq4-read: 2 answers at 2..7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> options = {"--port", link_, "--baud", "19200", "--scan"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const Result r = Read(options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Each refusal and failure of the address change has its own exit status.
TEST_F(Tq4ReadTest, SetAddressChecksHaveTheirOwnExitStatus) {
  struct Case {
    std::vector<std::string> sim;
    int status;
    const char* lastLine;
  } cases[] = {
      {{"--address", "5", "--add-adapter", "6"},
       6,
       "Not set: address 6 is in use: Address 6 (0x06): SN=2345 Status=C000"},
      {{"--address", "5", "--add-adapter", "6,0x1111", "--add-adapter", "6,0x2222"},
       6,
       "Not set: address 6 is in use: something answers at 6 but the reply is damaged"},
      {{"--address", "5", "--keep-address"}, 7, "O.K. reported, but nothing answers at 6"},
      {{"--address", "5", "--add-adapter", "9"}, 0, "O.K. SN=1234 answers at 6, as before"},
      // An adapter at the new address that answers only every second request.
      {{"--address", "6", "--answer-every", "2", "--add-adapter", "5,0x5555"},
       6,
       "Not set: address 6 is in use: Address 6 (0x06): SN=1234 Status=C000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastLine);
    StartSim(c.sim);
    const Result r = Read({"--port", link_, "--adapter", "5", "--set-address", "6"});
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.lastLine);
    const std::string requests = StopSim();
    // Refused before the set: no set command went out.
    EXPECT_EQ(requests.find("7F") != std::string::npos, c.status != 6) << requests;
  }
}

// The scan on a line of late and broken-up replies, and the address
// commands' exit statuses where the line or the port misbehaves.
TEST_F(Tq4ReadTest, ScanAndAddressCommandsOnAnUnkindLine) {
  struct Case {
    std::vector<std::string> sim;
    std::vector<std::string> options;
    int status;
    std::string out;       // whole, or
    std::string lastLine;  // the last line only
    std::string requests;  // when not empty: what the simulator received
    std::string err;       // a part of stderr
  } cases[] = {
      {{"--address", "200", "--add-adapter", "5,0x5555,0xC000,150"},
       {"--scan", "--baud", "19200", "--to", "12"},
       0,
       "Address 5 (0x05): SN=5555 Status=C000\n",
       "",
       "",
       "1 answer at 0..12"},
      {{"--address", "200", "--add-adapter", "5,0x5555,0xC000,50,4,16"},
       {"--scan", "--baud", "19200", "--to", "12"},
       0,
       "Address 5 (0x05): SN=5555 Status=C000\n",
       "",
       "",
       "1 answer at 0..12"},
      // A late reply garbled by a prompt one in pieces: both asked again.
      {{"--address", "200", "--add-adapter", "5,0x5555,0xC000,30", "--add-adapter",
        "6,0x6666,0xC000,0,4,12"},
       {"--scan", "--baud", "19200", "--to", "12"},
       0,
       "Address 5 (0x05): SN=5555 Status=C000\nAddress 6 (0x06): SN=6666 Status=C000\n",
       "",
       "",
       "2 answers at 0..12"},
      // A slow adapter at the new address is heard: the free check waits a
      // readout's time-out, and nothing is set.
      {{"--address", "5", "--add-adapter", "6,0x2222,0xC000,1200"},
       {"--adapter", "5", "--set-address", "6"},
       6,
       "",
       "Not set: address 6 is in use: Address 6 (0x06): SN=2222 Status=C000",
       "request 05 FE 0A\nrequest 06 FE 80\n",
       ""},
      {{"--address", "200", "--add-adapter", "5,0x5555,0xC000,30"},
       {"--scan", "--baud", "19200", "--from", "4", "--to", "6", "--wait", "300"},
       0,
       "Address 5 (0x05): SN=5555 Status=C000\n",
       "",
       "request 04 FE 80\nrequest 05 FE 80\nrequest 06 FE 80\n",
       "1 answer at 4..6"},
      // An adapter answering the requests to 3 (naming its own address 9)
      // and none to 9: not listed.
      {{"--address", "9", "--out-of-turn", "3", "--add-adapter", "6,0x6666"},
       {"--scan", "--baud", "19200", "--to", "12"},
       0,
       "Address 6 (0x06): SN=6666 Status=C000\n",
       "",
       "",
       "1 answer at 0..12"},
      {{"--address", "5", "--error", "0x15"},
       {"--read-address"},
       2,
       "",
       "",
       "request FF FE 0A\n",
       ""},
      {{"--address", "5", "--no-set-reply"},
       {"--adapter", "5", "--set-address", "6"},
       8,
       "",
       "Set not confirmed, but SN=1234 answers at 6",
       "request 05 FE 0A\nrequest 06 FE 80\nrequest 06 FE 80\nrequest 06 FE 80\nrequest 05 FE "
       "80\nrequest 05 FE 7F 05 06\n"
       "request 06 FE 80\n",
       ""},
      {{"--address", "5"},
       {"--set-address", "255"},
       4,
       "",
       "Not set: 255 is the broadcast address, which every adapter answers; it cannot be "
       "checked for being free",
       "request FF FE 0A\n",
       "255 is the broadcast address; nothing was set"},
      {{"--address", "5"},
       {"--set-address", "255", "--old-address", "5"},
       0,
       "",
       "O.K. SN=1234 answers at 255, as before",
       "request FF FE 0A\nrequest 05 FE 80\nrequest FF FE 7F 05 FF\nrequest FF FE 80\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back() + " " + c.sim.back());
    StartSim(c.sim);
    std::vector<std::string> options = {"--port", link_};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const Result r = Read(options);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    if (!c.lastLine.empty()) {
      const std::vector<std::string> lines = Lines(r.out);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), c.lastLine);
    }
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    const std::string requests = StopSim();
    if (!c.requests.empty()) {
      EXPECT_EQ(requests, c.requests);
    }
    if (c.options.back() == "--read-address") {
      // The reply's error code counts, shown as plain text.
      EXPECT_TRUE(std::regex_match(
          r.out, std::regex(R"(Read device info\.\.\.\nError:15  \(\d\.\d{3} Sec\)\n)")))
          << r.out;
    }
  }
  // A port that does not open: "port not opened", as --read-address says.
  for (const char* command : {"--read-address", "--set-address"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> options = {"--port", (dir_ / "missing").string(), command};
    if (std::string(command) == "--set-address") {
      options.emplace_back("6");
    }
    const Result r = Read(options);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(r.out, "Read device info...\nAddress: ?\n");
    EXPECT_EQ(r.err, "tq4-read: no such port: " + (dir_ / "missing").string() + "\n");
  }
}

// A two-wire line that sends every request back: each command passes over
// its own request and takes the adapter's reply.
TEST_F(Tq4ReadTest, EveryCommandPassesOverItsRequestComingBack) {
  StartSim({"--address", "5", "--echo", "--add-adapter", "9,0x3333", "--quiet"});
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string out;  // a part of stdout
    std::string err;  // a part of stderr
  } cases[] = {
      {{"--adapter", "5"}, 0, "OK  SN=1234 Addr=0x05(5)\n", ""},
      {{"--adapter", "5", "--read-address"}, 0, "Read device info...\nAddress: 5 (0x05)\n", ""},
      // The whole range, 254 (the computer's own address) included: no phantom.
      {{"--scan", "--baud", "19200"},
       0,
       "Address 5 (0x05): SN=1234 Status=C000\nAddress 9 (0x09): SN=3333 Status=C000\n",
       "tq4-read: 2 answers at 0..254\n"},
      {{"--adapter", "5", "--set-address", "6"}, 0, "O.K. SN=1234 answers at 6, as before\n", ""},
      {{"--adapter", "6", "--read-address"}, 0, "Read device info...\nAddress: 6 (0x06)\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.back());
    std::vector<std::string> options = {"--port", link_};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const Result r = Read(options);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.options[0] == "--scan") {
      EXPECT_EQ(r.out, c.out);
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// SIGINT and SIGTERM in the middle of a scan or a find, also the moment the
// lock file appears (the port is still being opened then): the port's lock
// file goes, and the program still ends by the signal.
TEST_F(Tq4ReadTest, SignalsDuringAScanRemoveThePortLock) {
  const fs::path locks = dir_ / "locks";
  fs::create_directories(locks);
  const char* saved = getenv("TQ4_LOCK_DIR");
  const std::string before = saved != nullptr ? saved : "";
  setenv("TQ4_LOCK_DIR", locks.c_str(), 1);
  const auto lockFiles = [&locks] {
    int n = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(locks)) {
      n += e.path().filename().string().rfind("LCK..", 0) == 0 ? 1 : 0;
    }
    return n;
  };
  struct Case {
    int sig;
    bool intoTheScan;
    const char* command;  // --scan, or --find
    const char* request;  // a request well into it
  };
  for (const Case& c : {Case{SIGINT, false, "--scan", ""}, Case{SIGTERM, false, "--scan", ""},
                        Case{SIGINT, true, "--scan", "request 02 FE 80"},
                        Case{SIGTERM, true, "--scan", "request 02 FE 80"},
                        Case{SIGINT, true, "--find", "request FF FE 0A"}}) {
    const int sig = c.sig;
    SCOPED_TRACE(testing::Message()
                 << sig << " " << c.command << (c.intoTheScan ? " into it" : " at the lock"));
    StartSim({"--silent"});
    int outFd = -1;
    int errFd = -1;
    const pid_t pid = Spawn({TQ4_READ_EXE, "--port", link_, c.command}, outFd, &errFd);
    ASSERT_GT(pid, 0);
    tq4::test::WaitUntil([&] { return lockFiles() != 0; }, 5000ms, 1ms);
    EXPECT_EQ(lockFiles(), 1) << "no lock was taken";
    if (c.intoTheScan) {
      EXPECT_TRUE(WaitForSimLine(c.request)) << "it did not get as far as: " << c.request;
    }
    kill(pid, sig);
    std::thread errReader([errFd] { ReadAll(errFd); });
    ReadAll(outFd);
    errReader.join();
    close(outFd);
    close(errFd);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(lockFiles(), 0) << "the lock file was left behind";
    StopSim();
  }
  if (saved != nullptr) {
    setenv("TQ4_LOCK_DIR", before.c_str(), 1);
  } else {
    unsetenv("TQ4_LOCK_DIR");
  }
}

}  // namespace
