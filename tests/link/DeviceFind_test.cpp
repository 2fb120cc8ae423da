// Finding adapters of unknown address and baud rate: the order of the rates,
// what the broadcast read of the address tells, the find on a line with
// adapters at rates of their own, and its texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceTest.h"
#include "link/DeviceFind.h"

namespace tq4::linktest {
namespace {

TEST(DeviceFind, RatesAreLookedAtLikeliestFirst) {
  using R = std::vector<std::int32_t>;
  EXPECT_EQ(FindRates(4800), (R{4800, 9600, 19200, 115200, 57600, 38400, 2400, 1200}));
  EXPECT_EQ(FindRates(115200), (R{115200, 9600, 19200, 57600, 38400, 4800, 2400, 1200}));
  // A rate of its own comes first, and the eight standard ones after it.
  EXPECT_EQ(FindRates(250000), (R{250000, 9600, 19200, 115200, 57600, 38400, 4800, 2400, 1200}));
  EXPECT_EQ(FindRates(0).size(), 8U);
}

// The broadcast: one adapter names its address; two garble; none is silent;
// an adapter at another rate than the line's is not heard.
TEST_F(DeviceCommandsTest, BroadcastTellsOneSeveralOrNone) {
  devsim::Adapter second;
  second.address = 9;
  struct Case {
    const char* name;
    std::vector<devsim::Adapter> others;
    int rate;  // of the adapter of the options
    TProbe::Outcome outcome;
    int address;
  } cases[] = {
      {"one", {}, 0, TProbe::Found, 77},
      {"two", {second}, 0, TProbe::Damaged, 255},
      {"at another rate", {}, 19200, TProbe::Silent, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Options o;
    o.address = 77;
    o.baud = c.rate;
    o.others = c.others;
    StartDevice(o);  // the port at 9600
    const TProbe p = commands.ReadAddressBroadcast(test::Scaled(300ms));
    EXPECT_EQ(p.outcome, c.outcome);
    EXPECT_EQ(p.address, c.address);
    port.Close();
    sim.Stop();
  }
}

TEST(DeviceFind, Texts) {
  TFound f;
  f.baud = 38400;
  f.probe.outcome = TProbe::Found;
  f.probe.address = 77;
  f.probe.serial = 0x1234;
  f.probe.status = 0xC000;
  EXPECT_EQ(FindLine(f), "Address 77 (0x4D) at 38400 baud: SN=1234 Status=C000");
  f.probe.outcome = TProbe::DeviceError;
  f.probe.errorCode = 0x15;
  EXPECT_EQ(FindLine(f), "Address 77 (0x4D) at 38400 baud: Error:15");
  f.probe.outcome = TProbe::Damaged;
  EXPECT_EQ(FindLine(f), "something answers at 77 at 38400 baud but the reply is damaged");
  TFindResult r;
  r.outcome = TFindResult::Done;
  EXPECT_EQ(FindSummary(r, 8), "Nothing answers at any of 8 baud rates");
  r.found = {f, f};
  r.found[1].baud = 9600;
  EXPECT_EQ(FindSummary(r, 8), "2 answers at 2 of 8 baud rates");
  r.outcome = TFindResult::Cancelled;
  r.ratesDone = 3;
  EXPECT_EQ(FindSummary(r, 8), "Cancelled after 3 of 8 baud rates: 2 found");
  // Twice (130 bits at the rate in ms, rounded down, + 1 ms + 30 ms), summed.
  EXPECT_EQ(FindQuietEstimate({1200, 115200}),
            std::chrono::milliseconds(2 * ((108 + 31) + (1 + 31))));
}

}  // namespace
}  // namespace tq4::linktest
