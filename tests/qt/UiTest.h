// Shared pieces of the window tests: a QApplication on the offscreen platform
// for the whole program, a fresh settings directory per test, a watch that
// counts how often the settings file is written, and waiting helpers that
// keep the event loop running.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "../TestTime.h"

namespace tq4::uitest {

namespace fs = std::filesystem;

// Processes events until `done` returns true or Scaled(timeout) passes
// (tests/TestTime.h); returns what `done` last said.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Processes events for `duration`.
void Spin(std::chrono::milliseconds duration);

// Calls `act` from the event loop once `window` is the active window (or
// after Scaled(5 s) if it never becomes active). An activation brings a
// dialog's Close Port state back to running, so a test acts only after it.
void WhenActive(QWidget* window, const std::function<void()>& act);

// Reads a whole file ("" when it cannot be read).
std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& text);

// Counts the writes of one file in a directory: each save replaces or
// rewrites the file, which the kernel reports as a move into the directory
// or a close after writing.
class WriteCounter {
 public:
  WriteCounter(const fs::path& dir, const std::string& name);
  ~WriteCounter();
  WriteCounter(const WriteCounter&) = delete;
  WriteCounter& operator=(const WriteCounter&) = delete;
  // Writes seen so far.
  int Count();

 private:
  int fd_ = -1;
  std::string name_;
  int count_ = 0;
};

// Base fixture: resets the settings record and the dialogs' states, and gives
// each test its own directory, in which the "executable" lives, so the
// settings file is Dir()/tq4_cfg.ini.
class UiTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const fs::path& Dir() const { return dir_; }
  fs::path ExePath() const { return dir_ / "tq4_cfg"; }
  fs::path IniPath() const { return dir_ / "tq4_cfg.ini"; }

 private:
  fs::path dir_;
};

}  // namespace tq4::uitest
