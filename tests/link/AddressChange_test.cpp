// The address change against the simulated adapters on a pseudo-terminal:
// the read, the checks around the set, and the set itself.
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

// Each exchange with a silent device waits its own time-out, told by the
// stepping clock: the readout's 5 s, the address read's 1 s, the free check's
// readout time-out three times, the set's 2 s and the look at the new address
// after it, 1 s.
TEST_F(DeviceCommandsTest, SilentDeviceTimesOutReadoutAndAddressChange) {
  devsim::Options o = ExampleDevice();
  o.silent = true;
  StartDevice(o);
  host.SetDataLogChecked(true);
  SetDateTimeClock([] { return kExampleTime; });
  StepClock();

  const TReadout r = commands.Readout();
  EXPECT_EQ(r.outcome, TReadout::Timeout);
  EXPECT_EQ(host.Report(), std::vector<std::string>{"10:15:30: Timeout."});
  EXPECT_EQ(ReadFile(AppConfig.LogFile), "16-12-2026 10:15:30>  Timeout\r\n");
  EXPECT_FALSE(state.IoBusy);

  // The dialog opens with the address unknown; once the user confirms 0xFF
  // and the new address is found silent, the set carries FF as the old
  // address and ends in "Timeout".
  std::vector<std::uint16_t> shown;
  host.OnExecuteSetAddr = [&](std::uint16_t current) -> std::uint16_t {
    shown.push_back(current);
    EXPECT_FALSE(state.IoBusy);
    return 6;
  };
  host.OnConfirm = [](const std::string&) { return true; };
  const TAddrChange c = commands.SetNetAddr();
  EXPECT_EQ(c.outcome, TAddrChange::Timeout);
  EXPECT_EQ(shown, std::vector<std::uint16_t>{65535});
  EXPECT_EQ(host.StatusText(2), "Timeout");
  // After the set without a reply, the new address is looked at all the same.
  ASSERT_TRUE(sim.WaitForRequests(7, test::Scaled(3s)));
  const std::string at6 = Bytes({0x06, 0xFE, 0x80});  // is 6 free? three times
  EXPECT_EQ(sim.Requests(),
            (std::vector<std::string>{Bytes({0xFF, 0xFE, 0x80}), Bytes({0xFF, 0xFE, 0x0A}), at6,
                                      at6, at6, Bytes({0xFF, 0xFE, 0x7F, 0xFF, 0x06}), at6}));
  const std::chrono::milliseconds timeouts[] = {5s, 1s, 5s, 5s, 5s, 2s, 1s};
  const std::vector<std::chrono::milliseconds> took = StepsBetweenWrites();
  ASSERT_EQ(took.size(), std::size(timeouts));
  for (std::size_t k = 0; k < took.size(); ++k) {
    SCOPED_TRACE(k);
    // The time-out, and the few readings around it.
    EXPECT_GE(took[k], timeouts[k]);
    EXPECT_LE(took[k], timeouts[k] + 10ms);
  }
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

// The address change's checks around the set, on a line with two adapters,
// the configured adapter address being 5.
TEST_F(DeviceCommandsTest, AddressChangeChecksAroundTheSet) {
  enum Trick {
    None,
    SilentToAddressRead,
    GoneAfterSet,
    OtherSerialAfterSet,
    StrayAtTarget,             // bytes that cannot begin a frame answer at 6
    KeepsAddressAnswersForIt,  // after the set: still at 5, answering requests to 6
  };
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
      {"bytes that cannot begin a frame at the new address",
       {},
       StrayAtTarget,
       false,
       TAddrChange::TargetInUse,
       "Not set: address 6 is in use: something answers at 6 but the reply is damaged",
       {read, at6},
       {5}},
      {"a reply to the new address that names another",
       {{9, 0x2222, 0xC000, 0, -1, 0, -1, 0, 6}},
       None,
       false,
       TAddrChange::TargetInUse,
       "Not set: address 6 is in use: something answers at 6 but the reply is damaged",
       {read, at6},
       {5, 9}},
      {"after the set, a reply to the new address that names the old one",
       {{9, 0x2222, 0xC000, 0}},
       KeepsAddressAnswersForIt,
       false,
       TAddrChange::NotConfirmed,
       "O.K. reported, but the reply at 6 is damaged",
       {read, at6, at6, at6, at5, set, at6},
       {5, 9}},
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
      now.keepAddress = trick == KeepsAddressAnswersForIt;
      if (setSeen && trick == KeepsAddressAnswersForIt) now.answersFor = 6;
      sim.SetOptions(now);
      if (command == kCmdSetAddr) setSeen = true;
      if (trick == StrayAtTarget && static_cast<std::uint8_t>(request[0]) == 6) {
        sim.SendRaw("\x01\x7F garbage\r\n");
      }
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

}  // namespace
}  // namespace tq4::linktest
