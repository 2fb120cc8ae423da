// A symbolic link at the CSV day file's path is named as such in the log on
// a kernel that answers its open with EACCES instead of ELOOP: tq4-monitor
// runs under a seccomp filter that gives that answer
// (sandbox/RefuseLinkOpens.cpp). Skipped without libseccomp.
#include <gtest/gtest.h>

#include <filesystem>

#include "Servers.h"
#include "devsim/Simulator.h"
#include "monitor/Formats.h"

namespace tq4::monitor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CsvLinks, ALinkRefusedWithEaccesIsStillNamedALink) {
#ifndef TQ4_REFUSE_LINK_OPENS_EXE
  GTEST_SKIP() << "libseccomp is not installed (scripts/setup installs libseccomp-dev)";
#else
  const fs::path dir = test::MakeTestFolder("tq4_csv_links");
  devsim::Options sim;
  sim.link = (dir / "tty").string();
  sim.address = 5;
  sim.serial = 0x1234;
  devsim::Simulator simulator(sim);
  simulator.Start();
  fs::create_directories(dir / "csv");
  // Today's file, and tomorrow's for a test that runs over midnight.
  const auto now = std::chrono::system_clock::now();
  for (const auto day : {now, now + 24h}) {
    fs::create_symlink(dir / "elsewhere.csv", dir / "csv" / ("tq4-" + LocalDate(day) + ".csv"));
  }
  std::ofstream(dir / "tq4_cfg.ini") << "[LINK]\nComPort=" << sim.link << "\nBaudRate=19200\n";
  test::Child monitor(
      {TQ4_REFUSE_LINK_OPENS_EXE, "--", TQ4_MONITOR_EXE, "--config", (dir / "tq4_cfg.ini").string(),
       "--adapters", "5", "--interval", "0.2", "--csv-dir", (dir / "csv").string()},
      dir / "monitor.log");
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        return monitor.Output().find(" is a symbolic link, which is not followed") !=
               std::string::npos;
      },
      60s))
      << monitor.Output();
  EXPECT_EQ(monitor.Stop(), 0);
  EXPECT_EQ(monitor.Output().find("cannot write to"), std::string::npos) << monitor.Output();
  EXPECT_FALSE(fs::exists(dir / "elsewhere.csv"));
  fs::remove_all(dir);
#endif
}

}  // namespace
}  // namespace tq4::monitor
