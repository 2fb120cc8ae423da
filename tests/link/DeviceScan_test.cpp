// Finding the adapters on a line: the scan against simulated adapters on a
// pseudo-terminal, and its waits.
#include <gtest/gtest.h>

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
      {"bytes that cannot begin a frame, and no frame",
       [this](devsim::Options& o) {
         o.silent = true;
         sim.OnRequest = [this](const std::string& request) {
           if (request[0] == 2) sim.SendRaw("\x01\x7F garbage\r\n");
         };
       },
       {"something answers at 2 but the reply is damaged"},
       "1 answer at 0..5"},
      {"a reply of 40 bytes",
       [](devsim::Options& o) { o.readoutLength = 40; },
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
  // What is asked again waits this long: the damage is heard well within it.
  commands.ReadoutTimeout = 1.5L;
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
    sim.OnRequest = nullptr;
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
  // The request's line time and one character (the first byte's): the
  // wire's pace; or the wait given.
  EXPECT_EQ(ScanFirstByteWait(19200, std::nullopt), microseconds(6250 + 521));
  EXPECT_EQ(ScanFirstByteWait(9600, std::nullopt), microseconds(12500 + 1042));
  EXPECT_EQ(ScanFirstByteWait(115200, std::nullopt), microseconds(1042 + 87));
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

}  // namespace
}  // namespace tq4::linktest
