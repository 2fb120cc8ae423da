// How the holder of a busy device is named: a window of this program as
// "another TQ4 window (PID n)", any other program by its command name, and
// the helper that keeps a pseudo-terminal exclusive by the program that
// started it. The process table is a small fake one (TQ4_PROC_ROOT).
#include "port/os/PortHolder_posix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../ScopedEnv.h"

namespace tq4::os {
namespace {

namespace fs = std::filesystem;

TEST(PortHolder, NamesTheProgramAsAPersonKnowsIt) {
  struct Case {
    long pid;
    const char* command;
    const char* named;
  };
  const Case cases[] = {
      {3312, "tq4_cfg", "another TQ4 window (PID 3312)"},
      {4242, "picocom", "picocom (process 4242)"},
      {77, "tq4-read", "tq4-read (process 77)"},
      {9, "", "another program (process 9)"},
  };
  for (const Case& c : cases) EXPECT_EQ(HolderName(c.pid, c.command), c.named) << c.command;
  EXPECT_EQ(OpenInText("/dev/ttyUSB0", 3312, "tq4_cfg"),
            "/dev/ttyUSB0 is open in another TQ4 window (PID 3312)");
}

TEST(PortHolder, TheExclusiveHelperStandsForTheProgramThatStartedIt) {
  const fs::path root = fs::temp_directory_path() / "tq4_port_holder_proc";
  fs::remove_all(root);
  const auto process = [&](long pid, const char* comm, long parent) {
    fs::create_directories(root / std::to_string(pid));
    std::ofstream(root / std::to_string(pid) / "comm") << comm << "\n";
    std::ofstream(root / std::to_string(pid) / "status")
        << "Name:\t" << comm << "\nPPid:\t" << parent << "\n";
  };
  process(3312, "tq4_cfg", 1);
  process(3313, "tq4-excl-guard", 3312);
  process(4242, "picocom", 1);
  const tq4::test::ScopedEnv proc("TQ4_PROC_ROOT", root.string());
  EXPECT_EQ(ProgramOf(3312), "tq4_cfg");
  EXPECT_EQ(ProgramOf(99999), "");
  std::string command = "tq4-excl-guard";
  EXPECT_EQ(HoldingProgram(3313, command), 3312);
  EXPECT_EQ(command, "tq4_cfg");
  command = "picocom";
  EXPECT_EQ(HoldingProgram(4242, command), 4242);
  EXPECT_EQ(command, "picocom");
  fs::remove_all(root);
}

}  // namespace
}  // namespace tq4::os
