// What the device commands need from the window they run in. The commands
// (DeviceCommands.h) are written once against this interface, so that the Qt
// main window, the console reader and the tests are each a small host.
//
// Every member is called on the main thread, except WakeUp, which the port's
// receive handler calls from the port's event thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tq4 {

// What status panel 1 says about the line: nothing, an exchange running, or
// the port could not be opened.
enum class TLineStatus : std::uint8_t { Idle, Receive, PortLocked };

// The panel's text for `status`: "", "Receive", "Port locked".
constexpr const char* LineStatusText(TLineStatus status) {
  switch (status) {
    case TLineStatus::Receive:
      return "Receive";
    case TLineStatus::PortLocked:
      return "Port locked";
    case TLineStatus::Idle:
      break;
  }
  return "";
}

class DeviceHost {
 public:
  using Clock = std::chrono::steady_clock;

  // Returned by ExecuteSetAddr when the user cancels or closes the dialog.
  static constexpr std::uint16_t kAddrCancelled = 65535;

  DeviceHost() = default;
  DeviceHost(const DeviceHost&) = delete;
  DeviceHost& operator=(const DeviceHost&) = delete;
  virtual ~DeviceHost() = default;

  // Report pane (Memo1): empties it.
  virtual void ClearReport() = 0;
  // Report pane: adds one entry at the end. The text may hold CR LF, in which
  // case it shows as several lines.
  virtual void AddReportLine(const std::string& text) = 0;

  // Status bar: sets the text of panel `index` (0..2).
  virtual void SetStatusText(int index, const std::string& text) = 0;
  // Status bar: a text that may be too long for the panel. A window shows
  // `summary` and offers `whole` on demand (the panel's tooltip); this
  // default, for hosts with room, shows `whole`.
  virtual void SetStatusSummary(int index, const std::string& summary, const std::string& whole) {
    (void)summary;
    SetStatusText(index, whole);
  }
  // Status panel 1: what it says about the line. A host that can tell why
  // the port did not open (a window's tooltip) does so for PortLocked.
  virtual void SetLineStatus(TLineStatus status) { SetStatusText(1, LineStatusText(status)); }

  // Whether the "Data Log" switch carries its check mark; the data log is
  // written only while it does.
  virtual bool DataLogChecked() const = 0;

  // Told when a data log line could not be written to `path` (`notRegular`:
  // the name is a folder, device or FIFO; else it could not be opened or
  // written in full) and was dropped. The window drops such lines without a
  // message, which is what this default does; a console host reports them.
  virtual void DataLogNotWritten(const std::string& path, bool notRegular) {
    (void)path;
    (void)notRegular;
  }

  // The system's default beep (a command asked for while an exchange runs).
  virtual void Beep() = 0;

  // Shows the network address dialog with the address read from the device
  // (`current` 0..255, or 65535 when it could not be read) and returns the new
  // address 0..255, or kAddrCancelled. Messages are processed meanwhile.
  virtual std::uint16_t ExecuteSetAddr(std::uint16_t current) = 0;

  // Asks the user a yes/no question (`question` in code page 1251) and returns
  // true only for an explicit yes. A host that cannot ask answers no, so a
  // command that needs consent never goes out by default.
  virtual bool Confirm(const std::string& question) {
    (void)question;
    return false;
  }

  // A long step under way, told as it goes ("Asking 6, 2 of 3..."), which
  // the user may cancel (CancelRequested); an empty text: the step is over.
  // This default, for hosts without a window, says nothing.
  virtual void Progress(const std::string& text) { (void)text; }
  // True once the user has cancelled the step told by Progress, until the
  // next Progress text.
  virtual bool CancelRequested() const { return false; }

  // Pauses the main thread without processing any message.
  virtual void Pause(std::chrono::milliseconds duration) = 0;

  // Processes the pending messages, then blocks until another message arrives,
  // WakeUp is called, or `deadline` passes, whichever comes first, and
  // processes what arrived. Never spins: while nothing happens the thread
  // sleeps. A WakeUp that came before the call makes it return at once.
  virtual void WaitForEvents(Clock::time_point deadline) = 0;

  // Thread-safe: ends a running WaitForEvents, or the next one if none runs.
  // The port's receive handler calls it after feeding the frame decoder.
  virtual void WakeUp() = 0;

  // True once the window the commands run in is closing: a running exchange
  // then ends at once, as a time-out, instead of holding the program and its
  // port until its deadline. A host that closes calls WakeUp as well, so that
  // a waiting exchange notices without delay.
  virtual bool Closing() const { return false; }
};

}  // namespace tq4
