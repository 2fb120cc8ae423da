// The device commands (exchange, readout, data log) against the simulated
// adapter on a pseudo-terminal, run over the headless host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTest.h"
#include "codec/PR_ASCII.h"
#include "link/DeviceCommands.h"

namespace tq4::linktest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

TEST_F(DeviceCommandsTest, DeviceErrorAndWrongLengthShowOneLineAndLogNothing) {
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
      {"40 bytes", 0x00, 40, TReadout::BadAnswer,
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
}  // namespace tq4::linktest
