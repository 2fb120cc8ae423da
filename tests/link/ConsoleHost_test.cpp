// The headless host: its report pane and its wait, which must neither lose a
// wake-up that came early nor return before the deadline without one.
#include "link/ConsoleHost.h"

#include <gtest/gtest.h>

#include <thread>

namespace tq4 {
namespace {

using namespace std::chrono_literals;

TEST(ConsoleHost, ReportEntriesWithLineBreaksShowAsSeveralLines) {
  ConsoleHost host;
  host.AddReportLine("a\r\nb");
  host.AddReportLine("");
  host.AddReportLine("c\nd\r\n");
  EXPECT_EQ(host.Report(), (std::vector<std::string>{"a", "b", "", "c", "d", ""}));
  host.ClearReport();
  EXPECT_TRUE(host.Report().empty());
}

TEST(ConsoleHost, WaitEndsOnWakeUpAndAtTheDeadline) {
  ConsoleHost host;
  int turns = 0;
  host.OnProcessMessages = [&turns] { ++turns; };

  // A wake-up given before the wait is kept for it.
  host.WakeUp();
  auto start = DeviceHost::Clock::now();
  host.WaitForEvents(start + 60s);
  EXPECT_LT(DeviceHost::Clock::now() - start, 30s);

  // ... and used up: the next wait runs to its deadline.
  start = DeviceHost::Clock::now();
  host.WaitForEvents(start + 50ms);
  EXPECT_GE(DeviceHost::Clock::now() - start, 50ms);

  // A wake-up from another thread ends a wait in progress.
  std::thread waker([&host] {
    std::this_thread::sleep_for(20ms);
    host.WakeUp();
  });
  start = DeviceHost::Clock::now();
  host.WaitForEvents(start + 60s);
  EXPECT_LT(DeviceHost::Clock::now() - start, 30s);
  waker.join();
  EXPECT_EQ(turns, 3);  // messages processed on every turn
}

}  // namespace
}  // namespace tq4
