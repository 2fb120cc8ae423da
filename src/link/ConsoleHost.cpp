// The headless host of the device commands.
#include "link/ConsoleHost.h"

#include <thread>

namespace tq4 {

// An index outside the panels yields a static empty string, so the returned reference stays valid.
const std::string& ConsoleHost::StatusText(int index) const {
  static const std::string kNone;
  return index >= 0 && index < static_cast<int>(status_.size())
             ? status_[static_cast<std::size_t>(index)]
             : kNone;
}

void ConsoleHost::ClearReport() { report_.clear(); }

void ConsoleHost::AddReportLine(const std::string& text) {
  // A text pane shows CR LF (or a lone LF) as a line break.
  std::size_t from = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', from);
    if (lf == std::string::npos) {
      // The rest after the last LF is an entry even when empty: "a\r\nb\n" gives "a", "b" and "".
      report_.push_back(text.substr(from));
      return;
    }
    std::size_t end = lf;
    if (end > from && text[end - 1] == '\r') {
      --end;
    }
    report_.push_back(text.substr(from, end - from));
    from = lf + 1;
  }
}

void ConsoleHost::SetStatusText(int index, const std::string& text) {
  if (index < 0 || index >= static_cast<int>(status_.size())) {
    return;
  }
  status_[static_cast<std::size_t>(index)] = text;
  if (OnStatusText) {
    OnStatusText(index, text);
  }
}

void ConsoleHost::DataLogNotWritten(const std::string& path, bool notRegular) {
  if (OnDataLogNotWritten) OnDataLogNotWritten(path, notRegular);
}

void ConsoleHost::Beep() { ++beeps_; }

std::uint16_t ConsoleHost::ExecuteSetAddr(std::uint16_t current) {
  return OnExecuteSetAddr ? OnExecuteSetAddr(current) : kAddrCancelled;
}

bool ConsoleHost::Confirm(const std::string& question) { return OnConfirm && OnConfirm(question); }

void ConsoleHost::Pause(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

void ConsoleHost::WaitForEvents(Clock::time_point deadline) {
  // Runs before wakeMutex_ is taken, so the handler may itself call WakeUp without deadlock.
  if (OnProcessMessages) {
    OnProcessMessages();
  }
  std::unique_lock<std::mutex> lock(wakeMutex_);
  // The flag is tested before sleeping, so an earlier WakeUp ends the wait at once, while a
  // spurious wake-up does not.
  wakeCv_.wait_until(lock, deadline, [this] { return woken_; });
  // Several WakeUps merge into one, so a caller must recheck what it waits for.
  woken_ = false;
}

void ConsoleHost::WakeUp() {
  {
    // Without the mutex the flag could change between the waiter's test and its sleep, and the
    // notify would be lost.
    const std::lock_guard<std::mutex> lock(wakeMutex_);
    woken_ = true;
  }
  wakeCv_.notify_one();
}

}  // namespace tq4
