// The device commands (exchange, readout, data log, address change) against
// the simulated adapter on a pseudo-terminal, run over the headless host.
#include "link/DeviceCommands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "../TestTime.h"
#include "app/AppState.h"
#include "app/rcfile.h"
#include "codec/PR_ASCII.h"
#include "devsim/Simulator.h"
#include "link/ConsoleHost.h"
#include "port/Port_new.h"

namespace tq4 {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The headless host, recording pauses and status changes instead of sleeping.
class RecordingHost : public ConsoleHost {
 public:
  RecordingHost() {
    OnStatusText = [this](int index, const std::string& text) {
      statusLog.emplace_back(index, text);
    };
  }
  void Pause(std::chrono::milliseconds duration) override { pauses.push_back(duration); }

  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::pair<int, std::string>> statusLog;
};

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) {
    s += static_cast<char>(v);
  }
  return s;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// 2026-12-16 10:15:30, the time of the worked example.
const TDateTime kExampleTime = [] {
  TDateTimeParts p;
  p.year = 2026;
  p.month = 12;
  p.day = 16;
  p.hour = 10;
  p.minute = 15;
  p.second = 30;
  return EncodeDateTime(p);
}();
constexpr double kSecond = 1.0 / 86400;

// Polls `done` for up to 3 s, scaled (TestTime.h).
bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + test::Scaled(3s);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class DeviceCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    AppConfig = TAppConfig{};
    dir_ =
        fs::temp_directory_path() / ("tq4_link_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    AppConfig.LogFile = (dir_ / "data.log").string();
    port.OnReceiveData = [this](const std::string& data) { commands.PortReceiveData(data); };
  }

  void TearDown() override {
    port.Close();
    sim.Stop();
    SetDateTimeClock(nullptr);
    SetMonotonicClock(nullptr);
    fs::remove_all(dir_);
  }

  // Starts the simulated device and points the (closed) port at it.
  void StartDevice(const devsim::Options& options) {
    sim.SetOptions(options);
    port.Settings().SetPortName(sim.Start());
    port.Settings().SetBaudRate(9600);
  }

  // The worked example's device: address 5, serial 1234, status C081.
  static devsim::Options ExampleDevice() {
    devsim::Options o;
    o.address = 0x05;
    o.serial = 0x1234;
    o.counters = {1, 0xFF, 0x10000, 0x12345678, 0, 0, 0, 0xFFFFFFFF};
    o.status = 0xC081;
    return o;
  }

  // Wall clock fixed at `time`; every answered exchange's elapsed time comes
  // out as 0.123 s: the monotonic clock starts over at each write to the port
  // and reads 123 ms later on every call after the first, until half a second
  // has really passed (a silent address), when it runs on as the real clock.
  void FixClocksAt(TDateTime time) {
    SetDateTimeClock([time] { return time; });
    sendBase_ = std::chrono::steady_clock::now();
    SetMonotonicClock([this] {
      const auto real = std::chrono::steady_clock::now();
      if (monoCalls_++ == 0) return sendBase_;
      return real - sendBase_ > 500ms ? real : sendBase_ + 123ms;
    });
    port.OnSendData = [this](const std::string&) {
      sendBase_ = std::chrono::steady_clock::now();
      monoCalls_ = 0;
    };
  }

  devsim::Simulator sim;
  RecordingHost host;
  TPort port;
  TAppState state;
  DeviceCommands commands{host, port, state};
  fs::path dir_;
  // The monotonic clock's base and call count since the last write (main thread).
  std::chrono::steady_clock::time_point sendBase_;
  int monoCalls_ = 0;
};

TEST_F(DeviceCommandsTest, ReadoutReportsTheWorkedExampleByteForByte) {
  StartDevice(ExampleDevice());
  host.SetDataLogChecked(true);

  // The first readout measures its interval from date-time 0: ten digits.
  FixClocksAt(kExampleTime - 2 * kSecond);
  TReadout first = commands.Readout();
  ASSERT_EQ(first.outcome, TReadout::Ok);
  ASSERT_GE(host.Report().size(), 3U);
  EXPECT_EQ(host.Report()[2], "Interval: 4006577728.00 Sec");

  FixClocksAt(kExampleTime);
  const TReadout r = commands.Readout();
  ASSERT_EQ(r.outcome, TReadout::Ok);
  const std::vector<std::string> expected = {
      "10:15:30: OK  SN=1234 Addr=0x05(5)",
      "IO time = 0.123 Sec",
      "Interval: 2.00 Sec",
      "",
      " 1: (0x00000001)  1",
      " 2: (0x000000FF)  255",
      " 3: (0x00010000)  65536",
      " 4: (0x12345678)  305419896",
      " 5: (0x00000000)  0",
      " 6: (0x00000000)  0",
      " 7: (0x00000000)  0",
      " 8: (0xFFFFFFFF)  4294967295",
      "Pwr_Bat: 1  Pwr_Ext: 1",
      "[X][ ][ ][ ][ ][ ][ ][X]  [ ][ ][ ][ ][ ][ ]  [X][X]",
  };
  EXPECT_EQ(host.Report(), expected);
  EXPECT_EQ(expected.back().size(), 52U);
  // The reply starts with the computer address and the device's own address,
  // not the request's FF FE: taken all the same.
  EXPECT_EQ(r.reply.substr(0, 3), Bytes({0xFE, 0x05, 0x00}));
  EXPECT_EQ(r.reply.size(), 39U);

  EXPECT_EQ(ReadFile(AppConfig.LogFile),
            "16-12-2026 10:15:28>  OK 0.12\r\n16-12-2026 10:15:30>  OK 0.12\r\n");
  EXPECT_EQ(state.LastRequestTime, kExampleTime);
  EXPECT_FALSE(state.IoBusy);
  // The request went out as FF FE 80.
  EXPECT_EQ(sim.Requests().back(), Bytes({0xFF, 0xFE, 0x80}));
  EXPECT_EQ(sim.Received().substr(0, 12), "/FFFE80!7D\r\n");
}

TEST_F(DeviceCommandsTest, DeviceErrorAndShortReplyShowOneLineAndLogNothing) {
  struct Case {
    const char* name;
    std::uint8_t errorCode;
    int length;
    TReadout::Outcome outcome;
    const char* line;
  } cases[] = {
      {"error 15", 0x15, 39, TReadout::DeviceError, "10:15:30: Error:15<i>  (0.123 Sec</i>)"},
      {"38 bytes", 0x00, 38, TReadout::BadAnswer,
       "10:15:30: Bab answer format.<i>  (0.123 Sec</i>)"},
      {"error wins over length", 0x01, 38, TReadout::DeviceError,
       "10:15:30: Error:01<i>  (0.123 Sec</i>)"},
  };
  StartDevice(ExampleDevice());
  host.SetDataLogChecked(true);
  FixClocksAt(kExampleTime);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Options o = ExampleDevice();
    o.errorCode = c.errorCode;
    o.readoutLength = c.length;
    sim.SetOptions(o);
    host.AddReportLine("left over");
    const TReadout r = commands.Readout();
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(host.Report(), std::vector<std::string>{c.line});
    EXPECT_FALSE(state.IoBusy);
  }
  EXPECT_FALSE(fs::exists(AppConfig.LogFile));
}

TEST_F(DeviceCommandsTest, FrameReceivedBeforeTheExchangeIsNotTheReply) {
  StartDevice(ExampleDevice());
  port.Open();
  ASSERT_TRUE(port.Active());
  // A complete frame with an error code waits in the decoder, never taken.
  ASSERT_TRUE(sim.SendRaw(EncodeFrame(Bytes({0xFE, 0x05, 0x15, 0x00}))));
  const auto until = std::chrono::steady_clock::now() + test::Scaled(2s);
  while ((state.FrameDecoder.State() & TProtocol_Ascii::kComplete) == 0 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_NE(state.FrameDecoder.State() & TProtocol_Ascii::kComplete, 0);
  EXPECT_EQ(commands.Readout().outcome, TReadout::Ok);
}

// A readout on lines as adapters and USB converters make them: a reply that
// starts late, that comes in pieces 16 ms apart (a converter's chunks), both,
// or none at all. Each answered one is the whole reply, taken once; a silent
// adapter is a time-out, with the request sent once and nothing else.
TEST_F(DeviceCommandsTest, ReadoutTakesLateAndBrokenUpRepliesWhole) {
  struct Case {
    const char* name;
    int delayMs;
    int pieces;
    int gapMs;
    bool silent;
  };
  const Case cases[] = {
      {"prompt", 0, 1, 0, false},
      {"late: 400 ms", 400, 1, 0, false},
      {"in 8 pieces 16 ms apart", 0, 8, 16, false},
      {"late and in 5 pieces 40 ms apart", 300, 5, 40, false},
      {"silent", 0, 1, 0, true},
  };
  AppConfig.AdapterAddr = 5;
  commands.ReadoutTimeout = 2.0L;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Options o = ExampleDevice();
    o.replyDelayMs = c.delayMs;
    o.splitPieces = c.pieces;
    o.splitGapMs = c.gapMs;
    o.silent = c.silent;
    port.Close();
    sim.Stop();
    StartDevice(o);
    sim.ClearRequests();
    const TReadout r = commands.Readout();
    if (c.silent) {
      EXPECT_EQ(r.outcome, TReadout::Timeout);
    } else {
      ASSERT_EQ(r.outcome, TReadout::Ok);
      EXPECT_EQ(r.serial, 0x1234);
      EXPECT_EQ(r.counters[7], 0xFFFFFFFFU);
      EXPECT_EQ(r.status, 0xC081);
    }
    EXPECT_EQ(sim.Requests(), std::vector<std::string>{Bytes({0x05, 0xFE, 0x80})});
    EXPECT_FALSE(state.IoBusy);
  }
}

TEST_F(DeviceCommandsTest, AnyValidFrameAfterTheRequestIsTheReply) {
  devsim::Options o = ExampleDevice();
  o.silent = true;
  // Noise, then a frame from some other device, once the request is out.
  sim.OnRequest = [this](const std::string&) {
    sim.SendRaw("junk\r\n" + EncodeFrame(Bytes({0x11, 0x22, 0x00, 0x33})));
  };
  StartDevice(o);
  std::string reply;
  long double elapsed = -1;
  ASSERT_TRUE(commands.DeviceExchange(Bytes({0x0A}), reply, elapsed, 5.0L));
  EXPECT_EQ(reply, Bytes({0x11, 0x22, 0x00, 0x33}));
  EXPECT_GE(elapsed, 0);
  EXPECT_LT(elapsed, 5.0L);
  EXPECT_FALSE(state.IoBusy);
}

// A late answer to an earlier command, still queued on the line when the next
// exchange starts, is discarded before the request goes out: it must not become
// the readout's answer ("Bab answer format.").
TEST_F(DeviceCommandsTest, LateAnswerQueuedBeforeTheRequestIsNotTheReply) {
  StartDevice(ExampleDevice());
  // The port's thread is held on a first byte of noise while the late answer
  // queues up behind it, and let go once the request has been written.
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  port.OnReceiveData = [&](const std::string& data) {
    if (!held.exchange(true)) {
      while (!release) std::this_thread::sleep_for(1ms);
    }
    commands.PortReceiveData(data);
  };
  port.OnSendData = [&](const std::string&) { release = true; };
  port.Open();
  ASSERT_TRUE(port.Active());
  ASSERT_TRUE(sim.SendRaw("~"));
  ASSERT_TRUE(WaitFor([&] { return held.load(); }));
  const std::string late = EncodeFrame(Bytes({0xFE, 0x05, 0x00}));
  ASSERT_TRUE(sim.SendRaw(late));  // the late answer
  // The kernel moves it into the terminal's input queue a little after the
  // write; the queue is looked at through a second descriptor of the terminal
  // (where the port's exclusive use refuses one, a scaled pause stands in).
  const int tty = ::open(sim.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (tty >= 0) {
    EXPECT_TRUE(test::WaitUntil([&] {
      int queued = 0;
      return ::ioctl(tty, FIONREAD, &queued) == 0 &&
             static_cast<std::size_t>(queued) >= late.size();
    }));
    ::close(tty);
  } else {
    std::this_thread::sleep_for(test::Scaled(20ms));
  }
  const TReadout r = commands.Readout();
  EXPECT_EQ(r.outcome, TReadout::Ok);
  EXPECT_EQ(r.reply.size(), kReadoutLength);
}

// A device that goes away during an exchange ends the wait at once, reported as
// the time-out it would otherwise have become 5 s later.
TEST_F(DeviceCommandsTest, DeviceGoneEndsTheWaitAtOnceAsATimeout) {
  devsim::Options o = ExampleDevice();
  o.silent = true;
  StartDevice(o);
  SetDateTimeClock([] { return kExampleTime; });
  std::thread unplug([this] {
    if (sim.WaitForRequests(1, test::Scaled(3s))) sim.Stop();  // the adapter is pulled out
  });
  const auto t0 = std::chrono::steady_clock::now();
  const TReadout r = commands.Readout();
  const auto took = std::chrono::steady_clock::now() - t0;
  unplug.join();
  EXPECT_EQ(r.outcome, TReadout::Timeout);
  EXPECT_EQ(host.Report(), std::vector<std::string>{"10:15:30: Timeout."});
  EXPECT_LT(took, 3s) << "the exchange waited for its deadline";
  EXPECT_FALSE(state.IoBusy);
}

TEST_F(DeviceCommandsTest, CommandsAskedForDuringAnExchangeBeepAndSendNothing) {
  StartDevice(ExampleDevice());
  host.SetDataLogChecked(true);
  sim.SetReplyDelayMs(100);
  FixClocksAt(kExampleTime);
  int nested = 0;
  bool busySeen = false;
  host.OnProcessMessages = [&] {
    if (nested++ == 0) {
      busySeen = state.IoBusy;
      const TDateTime before = state.LastRequestTime;
      SetDateTimeClock([] { return kExampleTime + 60 * kSecond; });
      EXPECT_EQ(commands.Readout().outcome, TReadout::Busy);
      EXPECT_EQ(commands.SetNetAddr().outcome, TAddrChange::Busy);
      EXPECT_EQ(state.LastRequestTime, before);
      SetDateTimeClock([] { return kExampleTime; });
    }
  };
  EXPECT_EQ(commands.Readout().outcome, TReadout::Ok);
  EXPECT_TRUE(busySeen);
  EXPECT_EQ(host.Beeps(), 2);
  EXPECT_EQ(sim.RequestCount(), 1U);
  EXPECT_EQ(host.Report().front(), "10:15:30: OK  SN=1234 Addr=0x05(5)");
  EXPECT_EQ(ReadFile(AppConfig.LogFile), "16-12-2026 10:15:30>  OK 0.12\r\n");
  EXPECT_EQ(state.LastRequestTime, kExampleTime);
}

TEST_F(DeviceCommandsTest, MissingPortIsLockedAndTriedAgainNextTime) {
  StartDevice(ExampleDevice());
  const std::string devicePath = port.Settings().PortName();
  port.Settings().SetPortName((dir_ / "no-such-port").string());
  host.SetDataLogChecked(true);
  FixClocksAt(kExampleTime);

  const TReadout r = commands.Readout();
  EXPECT_EQ(r.outcome, TReadout::Timeout);
  EXPECT_EQ(host.StatusText(1), "Port locked");
  EXPECT_EQ(host.pauses, std::vector<std::chrono::milliseconds>{550ms});
  // The report names the reason; the data log keeps its "Timeout".
  EXPECT_EQ(host.Report(), std::vector<std::string>{"10:15:30: Port locked: no such port."});
  EXPECT_EQ(ReadFile(AppConfig.LogFile), "16-12-2026 10:15:30>  Timeout\r\n");
  EXPECT_FALSE(state.IoBusy);
  EXPECT_FALSE(port.Active());

  // The next exchange opens the port again, now with a name that exists.
  port.Settings().SetPortName(devicePath);
  EXPECT_EQ(commands.Readout().outcome, TReadout::Ok);
  EXPECT_TRUE(port.Active());
}

TEST_F(DeviceCommandsTest, SilentDeviceTimesOutReadoutAndAddressChange) {
  devsim::Options o = ExampleDevice();
  o.silent = true;
  StartDevice(o);
  host.SetDataLogChecked(true);
  SetDateTimeClock([] { return kExampleTime; });

  const auto t0 = std::chrono::steady_clock::now();
  const TReadout r = commands.Readout();
  const auto readoutTook = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.outcome, TReadout::Timeout);
  EXPECT_GE(readoutTook, 5s);
  EXPECT_EQ(host.Report(), std::vector<std::string>{"10:15:30: Timeout."});
  EXPECT_EQ(ReadFile(AppConfig.LogFile), "16-12-2026 10:15:30>  Timeout\r\n");
  EXPECT_FALSE(state.IoBusy);

  // The dialog opens with the address unknown; once the user confirms 0xFF
  // and the new address is found silent, the set carries FF as the old
  // address and ends in "Timeout" after its 2 s.
  std::vector<std::uint16_t> shown;
  host.OnExecuteSetAddr = [&](std::uint16_t current) -> std::uint16_t {
    shown.push_back(current);
    EXPECT_FALSE(state.IoBusy);
    return 6;
  };
  host.OnConfirm = [](const std::string&) { return true; };
  commands.ReadoutTimeout = 1.5L;  // the free check's three waits
  const auto t1 = std::chrono::steady_clock::now();
  const TAddrChange c = commands.SetNetAddr();
  const auto changeTook = std::chrono::steady_clock::now() - t1;
  EXPECT_EQ(c.outcome, TAddrChange::Timeout);
  EXPECT_EQ(shown, std::vector<std::uint16_t>{65535});
  EXPECT_EQ(host.StatusText(2), "Timeout");
  EXPECT_GE(changeTook, 4s);
  // After the set without a reply, the new address is looked at all the same.
  ASSERT_EQ(sim.RequestCount(), 7U);
  EXPECT_EQ(sim.Requests()[1], Bytes({0xFF, 0xFE, 0x0A}));
  for (std::size_t k = 2; k < 5; ++k) {
    EXPECT_EQ(sim.Requests()[k], Bytes({0x06, 0xFE, 0x80}));  // is 6 free? three times
  }
  EXPECT_EQ(sim.Requests()[5], Bytes({0xFF, 0xFE, 0x7F, 0xFF, 0x06}));
  EXPECT_EQ(sim.Requests()[6], Bytes({0x06, 0xFE, 0x80}));
  EXPECT_TRUE(host.pauses.empty());
  EXPECT_FALSE(state.IoBusy);
}

TEST_F(DeviceCommandsTest, AddressChangeSendsOldAndNewAndReportsTheOutcome) {
  StartDevice(ExampleDevice());
  FixClocksAt(kExampleTime);
  std::vector<std::uint16_t> shown;
  host.OnExecuteSetAddr = [&](std::uint16_t current) -> std::uint16_t {
    shown.push_back(current);
    return 6;
  };

  commands.ReadoutTimeout = 1.0L;  // the free check's three waits
  TAddrChange c = commands.SetNetAddr();
  EXPECT_EQ(c.outcome, TAddrChange::Ok);
  EXPECT_EQ(shown, std::vector<std::uint16_t>{5});
  // Read the address, check 6 is free (three times), read the serial number
  // at 5, set, and read the adapter at 6.
  const std::string at6 = Bytes({0x06, 0xFE, 0x80});
  EXPECT_EQ(sim.Requests(), (std::vector<std::string>{Bytes({0xFF, 0xFE, 0x0A}), at6, at6, at6,
                                                      Bytes({0x05, 0xFE, 0x80}),
                                                      Bytes({0xFF, 0xFE, 0x7F, 0x05, 0x06}), at6}));
  EXPECT_NE(sim.Received().find("/FFFE7F0506!87\r\n"), std::string::npos);
  const std::vector<std::pair<int, std::string>> steps = {
      {2, "Read device info..."}, {2, ""},     {2, "Check address 6 is free..."},
      {2, "Set new address 6"},   {2, "O.K."}, {2, "O.K. SN=1234 answers at 6, as before"}};
  EXPECT_EQ(host.statusLog, steps);
  EXPECT_EQ(c.serialBefore, std::optional<std::uint16_t>(0x1234));
  EXPECT_EQ(host.pauses, std::vector<std::chrono::milliseconds>{300ms});
  EXPECT_EQ(sim.Address(), 6);

  // Later readouts still go to the configured adapter address.
  EXPECT_EQ(commands.Readout().outcome, TReadout::Ok);
  EXPECT_EQ(sim.Requests().back(), Bytes({0xFF, 0xFE, 0x80}));

  // The device refuses the next change with error 01.
  sim.ClearRequests();
  sim.SetErrorCode(0x01);
  shown.clear();
  host.pauses.clear();
  c = commands.SetNetAddr();
  EXPECT_EQ(c.outcome, TAddrChange::DeviceError);
  EXPECT_EQ(shown, std::vector<std::uint16_t>{6});
  EXPECT_EQ(host.StatusText(2), "Error:01<i>  (0.123 Sec</i>)");
  EXPECT_EQ(host.pauses, std::vector<std::chrono::milliseconds>{300ms});

  // Cancelled: nothing is sent after the read, the panel stays empty.
  sim.ClearRequests();
  sim.SetErrorCode(0);
  host.pauses.clear();
  host.OnExecuteSetAddr = nullptr;
  c = commands.SetNetAddr();
  EXPECT_EQ(c.outcome, TAddrChange::Cancelled);
  EXPECT_EQ(sim.Requests(), std::vector<std::string>{Bytes({0xFF, 0xFE, 0x0A})});
  EXPECT_EQ(host.StatusText(2), "");
  EXPECT_TRUE(host.pauses.empty());
}

// Finding the adapters on a line with several of them.
TEST_F(DeviceCommandsTest, ScanListsAdaptersAndDamagedReplies) {
  const auto adapter = [](std::uint8_t address, std::uint16_t serial) {
    devsim::Adapter a;
    a.address = address;
    a.serial = serial;
    return a;
  };
  struct Case {
    const char* name;
    std::function<void(devsim::Options&)> line;
    std::vector<std::string> lines;
    std::string summary;
  } cases[] = {
      {"two adapters",
       [&](devsim::Options& o) { o.others = {adapter(4, 0x2222)}; },
       {"Address 2 (0x02): SN=1111 Status=C081", "Address 4 (0x04): SN=2222 Status=C000"},
       "2 answers at 0..5"},
      {"two at one address garble each other",
       [&](devsim::Options& o) {
         o.others = {adapter(2, 0x2222), adapter(5, 0x5555)};
       },
       {"something answers at 2 but the reply is damaged", "Address 5 (0x05): SN=5555 Status=C000"},
       "2 answers at 0..5"},
      {"wrong checksum",
       [](devsim::Options& o) { o.badChecksumEvery = 1; },
       {"something answers at 2 but the reply is damaged"},
       "1 answer at 0..5"},
      {"noise without a frame",
       [](devsim::Options& o) {
         o.noise = "\x01\x7F garbage";
         o.readoutLength = 2;  // too short to make a frame the codec takes
       },
       {"something answers at 2 but the reply is damaged"},
       "1 answer at 0..5"},
      {"device error",
       [](devsim::Options& o) { o.errorCode = 0x15; },
       {"Address 2 (0x02): Error:15"},
       "1 answer at 0..5"},
      {"nobody", [](devsim::Options& o) { o.silent = true; }, {}, "Nothing answers at 0..5"},
      {"an echoing line",
       [](devsim::Options& o) { o.echo = true; },
       {"Address 2 (0x02): SN=1111 Status=C081"},
       "1 answer at 0..5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Options o;
    o.address = 2;
    o.serial = 0x1111;
    o.status = 0xC081;
    c.line(o);
    StartDevice(o);
    port.Settings().SetBaudRate(19200);
    std::vector<int> steps;
    TScanRequest request;
    request.from = 0;
    request.to = 5;
    request.wait = 100ms;
    request.OnStep = [&](const TScanStep& step) {
      if (!step.again) {
        steps.push_back(step.done);
      }
      EXPECT_EQ(step.total, 6);
      EXPECT_TRUE(state.IoBusy);
    };
    const TScanResult r = commands.ScanAdapters(request);
    EXPECT_EQ(r.outcome, TScanResult::Done);
    std::vector<std::string> lines;
    for (const TProbe& p : r.answers) lines.push_back(ScanLine(p));
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(ScanSummary(r), c.summary);
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(state.IoBusy);
    // One readout per address, to that address; what is asked again is a
    // readout to an address of the range, each at most once.
    const std::vector<std::string> requests = sim.Requests();
    ASSERT_GE(requests.size(), 6U);
    ASSERT_LE(requests.size(), 12U);
    for (std::size_t k = 0; k < requests.size(); ++k) {
      const int a = k < 6 ? static_cast<int>(k) : static_cast<std::uint8_t>(requests[k][0]);
      EXPECT_EQ(requests[k], Bytes({a, 0xFE, 0x80}));
      EXPECT_LE(a, 5);
    }
    port.Close();
    sim.Stop();
    sim.ClearRequests();
  }
}

TEST_F(DeviceCommandsTest, ScanIsCancellableAndKeepsOtherCommandsOut) {
  devsim::Options o;
  o.silent = true;
  StartDevice(o);
  port.Settings().SetBaudRate(19200);
  bool cancel = false;
  int turns = 0;
  host.OnProcessMessages = [&] {
    // A click on Request meanwhile beeps and sends nothing.
    if (turns++ == 0) {
      EXPECT_EQ(commands.Readout().outcome, TReadout::Busy);
    }
  };
  std::vector<std::string> progress;
  TScanRequest request;
  request.OnStep = [&](const TScanStep& step) {
    progress.push_back(ScanProgressText(step));
    cancel = step.done == 3;
  };
  request.Cancelled = [&] { return cancel; };
  const TScanResult r = commands.ScanAdapters(request);
  EXPECT_EQ(r.outcome, TScanResult::Cancelled);
  EXPECT_EQ(r.done, 3);
  EXPECT_EQ(progress, (std::vector<std::string>{"Address 0 (1 of 255), 0 found",
                                                "Address 1 (2 of 255), 0 found",
                                                "Address 2 (3 of 255), 0 found"}));
  EXPECT_EQ(ScanSummary(r), "Cancelled after 3 of 255 addresses: 0 found");
  EXPECT_EQ(host.Beeps(), 1);
  // The simulator counts on its own thread: the last request may be counted
  // a little after the scan has returned.
  EXPECT_TRUE(sim.WaitForRequests(3, test::Scaled(2s)));
  EXPECT_EQ(sim.RequestCount(), 3U);
  EXPECT_FALSE(state.IoBusy);

  // Cancel pressed while an address is being waited for ends the scan within
  // that wait, without counting the address.
  sim.ClearRequests();
  cancel = false;
  request.OnStep = nullptr;
  host.OnProcessMessages = [&] { cancel = true; };  // pressed in the first wait
  const TScanResult cut = commands.ScanAdapters(request);
  EXPECT_EQ(cut.outcome, TScanResult::Cancelled);
  EXPECT_EQ(cut.done, 0);
  EXPECT_TRUE(sim.WaitForRequests(1, test::Scaled(2s)));
  EXPECT_EQ(sim.RequestCount(), 1U);
  cancel = false;
  host.OnProcessMessages = nullptr;

  // A scan asked for while an exchange runs beeps and sends nothing.
  state.IoBusy = true;
  EXPECT_EQ(commands.ScanAdapters(request).outcome, TScanResult::Busy);
  state.IoBusy = false;
  EXPECT_EQ(host.Beeps(), 2);

  // No port: said once, not once per address.
  port.Close();
  port.Settings().SetPortName((dir_ / "no-such-port").string());
  const TScanResult locked = commands.ScanAdapters(request);
  EXPECT_EQ(locked.outcome, TScanResult::PortLocked);
  EXPECT_EQ(ScanSummary(locked), "Port locked");
  EXPECT_EQ(locked.portLockedText, "Port locked: no such port.");  // what the dialog shows
  EXPECT_EQ(host.pauses.size(), 1U);
}

// Lines as adapters and USB converters make them: replies that start late,
// come in pieces, or collide with another adapter's. Every adapter is listed
// at its own address, and nothing where no adapter is.
TEST_F(DeviceCommandsTest, ScanCreditsLateAndBrokenUpRepliesToTheirAddress) {
  const auto timed = [](std::uint8_t address, std::uint16_t serial, int delayMs, int pieces = 0,
                        int gapMs = -1) {
    devsim::Adapter a;
    a.address = address;
    a.serial = serial;
    a.replyDelayMs = delayMs;
    a.splitPieces = pieces;
    a.splitGapMs = gapMs;
    return a;
  };
  const std::string at5 = "Address 5 (0x05): SN=5555 Status=C000";
  const std::string at6 = "Address 6 (0x06): SN=6666 Status=C000";
  // An adapter that answers the requests to 3, naming its own address 9,
  // and none to 9.
  devsim::Adapter outOfTurn = timed(9, 0x9999, 0);
  outOfTurn.answersFor = 3;
  // A wait long enough for a reply to start in its own turn at any pace.
  const std::chrono::milliseconds inTurn = test::Scaled(300ms);
  // An address asked again waits this long; still far above every delay here.
  commands.ReadoutTimeout = 2.0L;
  struct Case {
    const char* name;
    std::vector<devsim::Adapter> line;
    std::optional<std::chrono::milliseconds> wait;
    std::vector<std::string> lines;
    // Every reply starts in its own address's turn: each is whole there,
    // whatever pauses it has inside, and nothing is asked again.
    bool wholeInTurn = false;
  } cases[] = {
      {"late: starts 150 ms after its request", {timed(5, 0x5555, 150)}, {}, {at5}},
      {"late, and a prompt adapter after it",
       {timed(5, 0x5555, 150), timed(6, 0x6666, 0)},
       {},
       {at5, at6}},
      {"in pieces: after 50 ms, four pieces 16 ms apart", {timed(5, 0x5555, 50, 4, 16)}, {}, {at5}},
      {"a late reply collides with a prompt one in pieces",
       {timed(5, 0x5555, 30), timed(6, 0x6666, 0, 4, 12)},
       {},
       {at5, at6}},
      {"prompt, in pieces 16 ms apart", {timed(5, 0x5555, 0, 4, 16)}, {}, {at5}},
      {"a pause of 60 ms inside a prompt reply",
       {timed(5, 0x5555, 0, 2, 60), timed(6, 0x6666, 0)},
       {},
       {at5, at6}},
      {"a pause of 100 ms inside a reply begun in its turn",
       {timed(5, 0x5555, 0, 2, 100), timed(6, 0x6666, 0)},
       inTurn,
       {at5, at6},
       true},
      {"--wait for a slow adapter: found at once", {timed(5, 0x5555, 30)}, inTurn, {at5}, true},
      {"an adapter answering out of turn is not listed",
       {outOfTurn, timed(6, 0x6666, 0)},
       {},
       {at6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Options o;
    o.address = 200;  // out of the range scanned
    o.others = c.line;
    StartDevice(o);
    port.Settings().SetBaudRate(19200);
    TScanRequest request;
    request.from = 0;
    request.to = 12;
    request.wait = c.wait;
    const TScanResult r = commands.ScanAdapters(request);
    EXPECT_EQ(r.outcome, TScanResult::Done);
    std::vector<std::string> lines;
    for (const TProbe& p : r.answers) lines.push_back(ScanLine(p));
    EXPECT_EQ(lines, c.lines);
    if (c.wholeInTurn) {
      EXPECT_EQ(r.again, 0);
    }
    // The first pass asks every address once, in order.
    const std::vector<std::string> requests = sim.Requests();
    ASSERT_GE(requests.size(), 13U);
    for (int a = 0; a <= 12; ++a) {
      EXPECT_EQ(requests[static_cast<std::size_t>(a)], Bytes({a, 0xFE, 0x80}));
    }
    EXPECT_FALSE(state.IoBusy);
    port.Close();
    sim.Stop();
    sim.ClearRequests();
  }
}

TEST(DeviceScan, WaitsFollowTheLine) {
  using std::chrono::microseconds;
  // The request's line time and one character, plus 8 ms; or the wait given.
  EXPECT_EQ(ScanFirstByteWait(19200, std::nullopt), microseconds(6250 + 521 + 8000));
  EXPECT_EQ(ScanFirstByteWait(9600, std::nullopt), microseconds(12500 + 1042 + 8000));
  EXPECT_EQ(ScanFirstByteWait(19200, 100ms), microseconds(6250 + 100000));
  // The gap a reply may have between its pieces: 30 ms, or four characters.
  EXPECT_EQ(ScanGap(115200), microseconds(30000));
  EXPECT_EQ(ScanGap(19200), microseconds(30000));
  EXPECT_EQ(ScanGap(600), microseconds(66667));
  EXPECT_EQ(ScanLateSpan(std::nullopt), 250ms);
  EXPECT_EQ(ScanLateSpan(100ms), 250ms);
  EXPECT_EQ(ScanLateSpan(400ms), 400ms);
}

TEST(DeviceScan, WaitIsTheLineTimeOfRequestAndReplyPlusAMargin) {
  struct Case {
    std::int32_t baud;
    long ms;
  } cases[] = {{19200, 80}, {9600, 130}, {115200, 39}, {1200, 830}, {0, 1000}, {-5, 1000}};
  for (const Case& c : cases) {
    EXPECT_EQ(ScanWait(c.baud).count(), c.ms) << c.baud;
  }
}

// The address change's checks around the set, on a line with two adapters,
// the configured adapter address being 5.
TEST_F(DeviceCommandsTest, AddressChangeChecksAroundTheSet) {
  enum Trick { None, SilentToAddressRead, GoneAfterSet, OtherSerialAfterSet };
  const std::string read = Bytes({0x05, 0xFE, 0x0A});
  const std::string at6 = Bytes({0x06, 0xFE, 0x80});
  const std::string at5 = Bytes({0x05, 0xFE, 0x80});
  const std::string set = Bytes({0x05, 0xFE, 0x7F, 0x05, 0x06});
  struct Case {
    const char* name;
    std::vector<devsim::Adapter> others;
    Trick trick;
    bool confirm;
    TAddrChange::Outcome outcome;
    const char* status;
    std::vector<std::string> requests;
    std::vector<std::uint8_t> addresses;  // on the line afterwards
  } cases[] = {
      {"new address taken",
       {{6, 0x2222, 0xC000, 0}},
       None,
       false,
       TAddrChange::TargetInUse,
       "Not set: address 6 is in use: Address 6 (0x06): SN=2222 Status=C000",
       {read, at6},
       {5, 6}},
      {"new address taken twice",
       {{6, 0x2222, 0xC000, 0}, {6, 0x3333, 0xC000, 0}},
       None,
       false,
       TAddrChange::TargetInUse,
       "Not set: address 6 is in use: something answers at 6 but the reply is damaged",
       {read, at6},
       {5, 6, 6}},
      {"old address unknown, 0xFF refused",
       {{9, 0x2222, 0xC000, 0}},
       SilentToAddressRead,
       false,
       TAddrChange::OldUnknown,
       "Not set: the old address is unknown",
       {read},
       {5, 9}},
      {"old address unknown, 0xFF confirmed",
       {{9, 0x2222, 0xC000, 0}},
       SilentToAddressRead,
       true,
       TAddrChange::Ok,
       "O.K. SN=1234 answers at 6",
       {read, at6, at6, at6, Bytes({0x05, 0xFE, 0x7F, 0xFF, 0x06}), at6},
       {6, 9}},
      {"adapter gone after the set",
       {{9, 0x2222, 0xC000, 0}},
       GoneAfterSet,
       false,
       TAddrChange::NotConfirmed,
       "O.K. reported, but nothing answers at 6",
       {read, at6, at6, at6, at5, set, at6},
       {6, 9}},
      {"another serial number after the set",
       {{9, 0x2222, 0xC000, 0}},
       OtherSerialAfterSet,
       false,
       TAddrChange::NotConfirmed,
       "O.K. reported, but SN=9999 answers at 6, not SN=1234",
       {read, at6, at6, at6, at5, set, at6},
       {6, 9}},
      {"an adapter at the new address that answers every second request",
       {{6, 0x2222, 0xC000, 0, -1, 0, -1, 2}},
       None,
       false,
       TAddrChange::TargetInUse,
       "Not set: address 6 is in use: Address 6 (0x06): SN=2222 Status=C000",
       {read, at6, at6},
       {5, 6}},
      {"slow adapter at the new address",
       {{6, 0x2222, 0xC000, 0, 1200}},
       None,
       false,
       TAddrChange::TargetInUse,
       "Not set: address 6 is in use: Address 6 (0x06): SN=2222 Status=C000",
       {read, at6},
       {5, 6}},
      {"all checks pass",
       {{9, 0x2222, 0xC000, 0}},
       None,
       false,
       TAddrChange::Ok,
       "O.K. SN=1234 answers at 6, as before",
       {read, at6, at6, at6, at5, set, at6},
       {6, 9}},
  };
  AppConfig.AdapterAddr = 5;
  // The free check waits a readout's time-out; shortened here, still above
  // the 1 s of the address read and the slow adapter's 1.2 s.
  commands.ReadoutTimeout = 1.5L;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Options o = ExampleDevice();
    o.others = c.others;
    std::atomic<bool> setSeen{false};
    sim.OnRequest = [&, trick = c.trick](const std::string& request) {
      const auto command = static_cast<std::uint8_t>(request[2]);
      devsim::Options now = sim.GetOptions();
      now.silent = command == kCmdReadAddr && trick == SilentToAddressRead;
      if (setSeen && trick == GoneAfterSet) now.silent = true;
      if (setSeen && trick == OtherSerialAfterSet) now.serial = 0x9999;
      sim.SetOptions(now);
      if (command == kCmdSetAddr) setSeen = true;
    };
    StartDevice(o);
    host.OnExecuteSetAddr = [](std::uint16_t) -> std::uint16_t { return 6; };
    std::vector<std::string> questions;
    host.OnConfirm = [&](const std::string& q) {
      questions.push_back(q);
      return c.confirm;
    };
    const TAddrChange r = commands.SetNetAddr();
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(host.StatusText(2), c.status);
    EXPECT_EQ(sim.Requests(), c.requests);
    EXPECT_EQ(sim.Addresses(), c.addresses);
    EXPECT_EQ(questions.size(), c.trick == SilentToAddressRead ? 1U : 0U);
    EXPECT_FALSE(state.IoBusy);
    port.Close();
    sim.Stop();
    sim.ClearRequests();
    sim.OnRequest = nullptr;
  }
}

// The address change where the line is less kind: a set whose reply is lost,
// and the broadcast address 255, which cannot be checked for being free.
TEST_F(DeviceCommandsTest, AddressChangeWithoutReplyAndToTheBroadcastAddress) {
  const std::string read = Bytes({0x05, 0xFE, 0x0A});
  const std::string at5 = Bytes({0x05, 0xFE, 0x80});
  struct Case {
    const char* name;
    bool noSetReply;
    std::uint16_t target;
    bool confirm;
    TAddrChange::Outcome outcome;
    std::string status;
    std::vector<std::string> requests;
    std::size_t questions;
  } cases[] = {
      {"set without reply, adapter at the new address",
       true,
       6,
       false,
       TAddrChange::Unconfirmed,
       "Set not confirmed, but SN=1234 answers at 6",
       {read, Bytes({0x06, 0xFE, 0x80}), Bytes({0x06, 0xFE, 0x80}), Bytes({0x06, 0xFE, 0x80}), at5,
        Bytes({0x05, 0xFE, 0x7F, 0x05, 0x06}), Bytes({0x06, 0xFE, 0x80})},
       0},
      {"255 without consent",
       false,
       255,
       false,
       TAddrChange::BroadcastRefused,
       "Not set: 255 is the broadcast address, which every adapter answers; it cannot be "
       "checked for being free",
       {read},
       1},
      {"255 with consent: no free check",
       false,
       255,
       true,
       TAddrChange::Ok,
       "O.K. SN=1234 answers at 255, as before",
       {read, at5, Bytes({0x05, 0xFE, 0x7F, 0x05, 0xFF}), Bytes({0xFF, 0xFE, 0x80})},
       1},
  };
  AppConfig.AdapterAddr = 5;
  commands.ReadoutTimeout = 1.5L;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Options o = ExampleDevice();
    o.noSetReply = c.noSetReply;
    StartDevice(o);
    host.OnExecuteSetAddr = [&c](std::uint16_t) { return c.target; };
    std::vector<std::string> questions;
    host.OnConfirm = [&](const std::string& q) {
      questions.push_back(q);
      return c.confirm;
    };
    const TAddrChange r = commands.SetNetAddr();
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(host.StatusText(2), c.status);
    EXPECT_EQ(sim.Requests(), c.requests);
    ASSERT_EQ(questions.size(), c.questions);
    if (!questions.empty()) {
      EXPECT_NE(questions[0].find("broadcast address"), std::string::npos) << questions[0];
    }
    EXPECT_FALSE(state.IoBusy);
    port.Close();
    sim.Stop();
    sim.ClearRequests();
  }
}

// The data log, without a device.
class DataLogTest : public DeviceCommandsTest {};

TEST_F(DataLogTest, AppendsWholeLinesOnlyWhileSwitchedOnAndNamed) {
  SetDateTimeClock([] { return kExampleTime; });
  commands.WriteDataLog("off");
  EXPECT_FALSE(fs::exists(AppConfig.LogFile));

  host.SetDataLogChecked(true);
  AppConfig.EnableLog = true;  // has no say
  const std::string name = AppConfig.LogFile;
  AppConfig.LogFile.clear();
  commands.WriteDataLog("unnamed");
  EXPECT_FALSE(fs::exists(name));

  AppConfig.LogFile = name;
  { std::ofstream(name, std::ios::binary) << "kept\r\n"; }
  commands.WriteDataLog("OK 0.12");
  commands.WriteDataLog("Timeout");
  EXPECT_EQ(ReadFile(name),
            "kept\r\n16-12-2026 10:15:30>  OK 0.12\r\n16-12-2026 10:15:30>  Timeout\r\n");

  // A path that cannot be created drops the line without a word.
  AppConfig.LogFile = (dir_ / "no-such-dir" / "data.log").string();
  commands.WriteDataLog("lost");
  EXPECT_FALSE(fs::exists(AppConfig.LogFile));
}

TEST_F(DataLogTest, DateAndTimeComeFromOneReadingOfTheClock) {
  // A clock read twice across midnight would pair the old date with the new
  // day's time; one reading keeps the line consistent.
  std::atomic<int> reads{0};
  SetDateTimeClock([&reads] {
    return reads++ == 0 ? EncodeDateTime({2026, 12, 16, 23, 59, 59, 999}) + 0.0
                        : EncodeDateTime({2026, 12, 17, 0, 0, 0, 10});
  });
  host.SetDataLogChecked(true);
  commands.WriteDataLog("x");
  EXPECT_EQ(ReadFile(AppConfig.LogFile), "16-12-2026 23:59:59>  x\r\n");
}

TEST(DeviceReport, NumbersIgnoreTheProcessLocale) {
  EXPECT_EQ(FormatFixed(0.1234L, 3), "0.123");
  EXPECT_EQ(FormatFixed(2.0L, 2), "2.00");
  EXPECT_EQ(FormatFixed(0.0L, 3), "0.000");
  EXPECT_EQ(FormatFixed(4006577730.0L, 2), "4006577730.00");
  EXPECT_EQ(ElapsedSuffix(0.042L), "<i>  (0.042 Sec</i>)");
  EXPECT_EQ(PlainText("Error:15" + ElapsedSuffix(0.003L)), "Error:15  (0.003 Sec)");
}

}  // namespace
}  // namespace tq4
