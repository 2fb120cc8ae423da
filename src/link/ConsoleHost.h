// A DeviceHost without a window, for the console reader and the tests. The
// report pane and the status panels are kept as text; the wait of the device
// exchange sleeps on a condition variable that received data signals, so a
// time-out costs no processor time and a reply is taken as soon as the
// receive handler has fed it to the decoder.
#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "link/DeviceHost.h"

namespace tq4 {

class ConsoleHost : public DeviceHost {
 public:
  // The report pane, one entry per shown line (an entry with CR LF is split).
  const std::vector<std::string>& Report() const { return report_; }
  const std::string& StatusText(int index) const;
  int Beeps() const { return beeps_; }

  // The "Data Log" switch; off at start, like the window's hidden menu item.
  void SetDataLogChecked(bool on) { dataLog_ = on; }

  // Answers the address dialog; when empty the dialog is cancelled.
  std::function<std::uint16_t(std::uint16_t current)> OnExecuteSetAddr;
  // Answers a yes/no question; when empty the answer is no.
  std::function<bool(const std::string& question)> OnConfirm;
  // Runs once per turn of a wait, before the host sleeps: the place where a
  // window would handle its pending messages (timer ticks, clicks).
  std::function<void()> OnProcessMessages;
  // Told of every status text as it is set (progress output).
  std::function<void(int index, const std::string& text)> OnStatusText;
  // Told of every data log line that could not be written.
  std::function<void(const std::string& path, bool notRegular)> OnDataLogNotWritten;

  void ClearReport() override;
  void AddReportLine(const std::string& text) override;
  void SetStatusText(int index, const std::string& text) override;
  bool DataLogChecked() const override { return dataLog_; }
  void DataLogNotWritten(const std::string& path, bool notRegular) override;
  void Beep() override;
  std::uint16_t ExecuteSetAddr(std::uint16_t current) override;
  bool Confirm(const std::string& question) override;
  void Pause(std::chrono::milliseconds duration) override;
  void WaitForEvents(Clock::time_point deadline) override;
  void WakeUp() override;

 private:
  std::vector<std::string> report_;
  std::array<std::string, 3> status_;
  bool dataLog_ = false;
  int beeps_ = 0;

  std::mutex wakeMutex_;
  std::condition_variable wakeCv_;
  bool woken_ = false;  // a WakeUp not yet consumed by a wait
};

}  // namespace tq4
