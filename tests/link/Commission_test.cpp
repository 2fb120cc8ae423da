// Commissioning and finding my bus as library steps: a cancel at any step
// sends nothing more, the roster's asks are grouped by rate, and the ports
// looked at are only those allowed, one name per device.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "DeviceTest.h"
#include "link/BusFind.h"
#include "link/Commission.h"

namespace tq4::linktest {
namespace {

std::size_t SetRequests(const std::vector<std::string>& requests) {
  std::size_t n = 0;
  for (const std::string& r : requests) {
    n += r.size() >= 3 && static_cast<std::uint8_t>(r[2]) == kCmdSetAddr ? 1 : 0;
  }
  return n;
}

// Cancelled before the read, between the steps and during the set: the
// request log grows no further, and no set goes out.
TEST_F(DeviceCommandsTest, CommissionCancelledAtAnyStepSendsNothingMore) {
  devsim::Options o;
  o.address = 77;
  o.serial = 0x1234;
  StartDevice(o);
  TCommissionOptions options;
  options.from = 3;
  options.rosterPath = (dir_ / "tq4_roster.ini").string();
  const auto yes = [] { return true; };

  Commission before(commands, port, options);
  EXPECT_EQ(before.Read(yes).outcome, TCommissionRead::Cancelled);
  EXPECT_EQ(before.Next(), Commission::Step::Over);
  EXPECT_TRUE(sim.Requests().empty());

  // Read and checked, then cancelled: the set sends nothing.
  Commission between(commands, port, options);
  ASSERT_EQ(between.Read().outcome, TCommissionRead::Found);
  EXPECT_EQ(between.Adapter().serial, 0x1234);
  ASSERT_EQ(between.Check().outcome, TCommissionPlan::Ready);
  EXPECT_EQ(between.Plan().target, 3);
  const std::size_t sent = sim.Requests().size();
  between.Cancel();
  EXPECT_EQ(between.SetAddress().outcome, TCommissionSet::Cancelled);
  EXPECT_EQ(between.Read().outcome, TCommissionRead::Cancelled);
  EXPECT_EQ(sim.Requests().size(), sent);

  // Cancelled while the set step runs: not one set request.
  Commission during(commands, port, options);
  ASSERT_EQ(during.Read().outcome, TCommissionRead::Found);
  ASSERT_EQ(during.Check().outcome, TCommissionPlan::Ready);
  EXPECT_EQ(during.SetAddress(yes).outcome, TCommissionSet::Cancelled);
  EXPECT_EQ(during.Next(), Commission::Step::Over);
  EXPECT_EQ(SetRequests(sim.Requests()), 0U);
  EXPECT_FALSE(fs::exists(options.rosterPath));
}

// The roster's adapter answers on the simulated port, not on a missing one;
// cancelled before it starts, nothing is sent.
TEST_F(DeviceCommandsTest, FindBusAsksTheKnownSerialAndCanBeCancelled) {
  devsim::Options o;
  o.address = 77;
  o.serial = 0x1234;
  StartDevice(o);
  const std::string simPort = port.Settings().PortName();
  TBusFindRequest request;
  request.roster.resize(1);
  request.roster[0].serial = "1234";
  request.roster[0].address = "77";
  request.roster[0].baud = "9600";
  request.ports = {(dir_ / "gone").string(), simPort};
  request.Cancelled = [] { return true; };
  EXPECT_EQ(FindBus(commands, port, request).outcome, TBusFindResult::Cancelled);
  EXPECT_TRUE(sim.Requests().empty());

  std::vector<std::string> told;
  request.Cancelled = nullptr;
  request.OnStep = [&told](const TBusStep& step) { told.push_back(BusProgressText(step)); };
  const TBusFindResult r = FindBus(commands, port, request);
  ASSERT_EQ(r.outcome, TBusFindResult::Done);
  ASSERT_EQ(r.ports.size(), 2U);
  EXPECT_NE(r.ports[0].skipped.find("no such port"), std::string::npos) << r.ports[0].skipped;
  ASSERT_NE(r.Best(), nullptr);
  EXPECT_EQ(r.Best()->port, simPort);
  EXPECT_EQ(BusSummary(r), "Your bus is on " + simPort + " (1 of 1 known adapters at 9600 baud)");
  EXPECT_EQ(told.front(), "Looking at " + (dir_ / "gone").string() + " (1 of 2)");
  EXPECT_EQ(port.Settings().PortName(), simPort);  // as it was
}

TEST(BusFind, TheRostersAsksAreGroupedByRateTheLargestGroupFirst) {
  std::vector<RosterEntry> roster(6);
  const char* rows[][4] = {{"1234", "5", "9600", ""},     {"2345", "6", "38400", ""},
                           {"3456", "7", "38400", ""},    {"4567", "255", "9600", ""},
                           {"5678", "8", "9600", "ABCD"}, {"zz", "9", "9600", ""}};
  for (std::size_t k = 0; k < roster.size(); ++k) {
    roster[k].serial = rows[k][0];
    roster[k].address = rows[k][1];
    roster[k].baud = rows[k][2];
    roster[k].replacedBy = rows[k][3];
  }
  const std::vector<std::vector<TBusAsk>> asks = BusAsks(roster);
  ASSERT_EQ(asks.size(), 2U);
  ASSERT_EQ(asks[0].size(), 2U);  // 38400: two adapters
  EXPECT_EQ(asks[0][0].baud, 38400);
  EXPECT_EQ(asks[0][1].serial, 0x3456);
  ASSERT_EQ(asks[1].size(), 1U);  // 9600: only 1234 (255, replaced, bad serial left out)
  EXPECT_EQ(asks[1][0].address, 5);
}

TEST_F(DeviceCommandsTest, BusPortsAreTheAllowedOnesOneNamePerDevice) {
  const std::string device = (dir_ / "ttyUSB0").string();
  std::ofstream(device) << "";
  const std::string byId = (dir_ / "usb-FTDI_A1-if00-port0").string();
  fs::create_symlink(device, byId);
  const std::string other = (dir_ / "ttyUSB1").string();
  std::vector<RosterEntry> roster(1);
  roster[0].serial = "1234";
  roster[0].port = other;
  // The roster's port first; the link and its device are one.
  EXPECT_EQ(BusPorts(roster, {byId, device, other}), (std::vector<std::string>{other, byId}));
}

}  // namespace
}  // namespace tq4::linktest
