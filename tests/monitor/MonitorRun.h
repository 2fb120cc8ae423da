// A test of the tq4-monitor program with one simulated line, one broker and
// one monitor at a time: its folder, made by Prepare, and the processes,
// stopped (children first) and the folder removed when the test ends; the
// logs `logs` are printed after a failure.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Servers.h"
#include "devsim/Simulator.h"

namespace tq4::test {

class MonitorRun : public testing::Test {
 protected:
  explicit MonitorRun(std::vector<const char*> logs) : logs_(std::move(logs)) {}
  void Prepare(const std::string& kind) {
    dir_ = MakeTestFolder(kind);
    link_ = (dir_ / "tty").string();
  }
  void TearDown() override {
    if (HasFailure() && !dir_.empty()) {
      for (const char* name : logs_) {
        PrintLogs(dir_, {name});
      }
    }
    monitor_.reset();
    broker_.reset();
    sim_.reset();
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_);
    }
  }

  std::filesystem::path dir_;
  std::string link_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<Child> broker_;
  std::unique_ptr<Child> monitor_;

 private:
  std::vector<const char*> logs_;
};

}  // namespace tq4::test
