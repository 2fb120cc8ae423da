// The device exchange and the two device commands (readout, address change),
// run against a DeviceHost. The report texts live in DeviceReport.cpp and the
// data log in DeviceDataLog.cpp.
#include "link/DeviceCommands.h"

#include <chrono>

#include "app/AppState.h"
#include "app/rcfile.h"
#include "link/PR_ASCII.h"
#include "port/Port_new.h"

namespace tq4 {

namespace {

using namespace std::chrono_literals;

// Clears IoBusy when the exchange leaves, whichever way it leaves.
class BusyGuard {
 public:
  explicit BusyGuard(bool& flag) : flag_(flag) { flag_ = true; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard() { flag_ = false; }

 private:
  bool& flag_;
};

std::uint8_t Byte(const std::string& s, std::size_t position) {
  return static_cast<std::uint8_t>(s[position - 1]);  // positions count from 1
}

}  // namespace

DeviceCommands::DeviceCommands(DeviceHost& host, TPort& port, TAppState& state)
    : host_(host), Port1(port), state_(state) {
  // A port that loses its device wakes a waiting exchange, which then ends at once
  // rather than at its deadline. A handler set before is kept and called first. The
  // host, not this object, is captured: callers keep the host beyond the port.
  Port1.OnError = [&host = host_, previous = Port1.OnError](TPort& p, std::uint32_t code) {
    if (previous) {
      previous(p, code);
    }
    host.WakeUp();
  };
}

bool DeviceCommands::DeviceExchange(const std::string& command, std::string& reply,
                                    long double& elapsed, long double timeout) {
  const BusyGuard busy(state_.IoBusy);
  // Whatever came before this point, a whole frame included, is not the reply.
  state_.FrameDecoder.Reset();
  if (!Port1.Active()) {
    Port1.Reopen();
  }
  if (!Port1.Active()) {
    host_.SetStatusText(1, "Port locked");
    host_.Pause(550ms);
    return false;
  }

  std::string payload;
  payload += static_cast<char>(AppConfig.AdapterAddr);
  payload += static_cast<char>(AppConfig.ComputerAddr);
  payload += command;
  // A late answer to an earlier request, still queued, must not become this one's.
  Port1.PurgeInput();
  state_.FrameDecoder.Reset();
  Port1.SendData(EncodeFrame(payload));

  const auto start = MonotonicNow();
  const auto deadline = start + std::chrono::duration_cast<DeviceHost::Clock::duration>(
                                    std::chrono::duration<long double>(timeout));
  for (;;) {
    reply = state_.FrameDecoder.GetFrame();
    const auto now = MonotonicNow();
    if (!reply.empty()) {
      elapsed = std::chrono::duration<long double>(now - start).count();
      return true;
    }
    // A device that went away cannot answer: this ends as a time-out, at once.
    if (now > deadline || !Port1.Active()) {
      return false;
    }
    if (host_.Closing()) {
      return false;  // the window is closing: the exchange ends as a time-out
    }
    // Sleeps until a message, received data (PortReceiveData) or the deadline.
    host_.WaitForEvents(deadline);
  }
}

TReadout DeviceCommands::Readout() {
  TReadout r;
  r.started = Now();
  const std::string prefix = LinePrefix(r.started);
  if (state_.IoBusy) {
    host_.Beep();
    return r;
  }
  host_.SetStatusText(2, "");
  r.interval = SecondsBetween(state_.LastRequestTime, r.started);
  state_.LastRequestTime = r.started;

  std::string reply;
  long double elapsed = 0;
  if (!DeviceExchange(std::string(1, static_cast<char>(kCmdReadout)), reply, elapsed,
                      kReadoutTimeout)) {
    r.outcome = TReadout::Timeout;
    host_.ClearReport();
    host_.AddReportLine(prefix + "Timeout.");
    WriteDataLog("Timeout");
    return r;
  }
  r.reply = reply;
  r.elapsed = elapsed;
  r.errorCode = Byte(reply, 3);
  if (r.errorCode != 0) {
    r.outcome = TReadout::DeviceError;
    host_.ClearReport();
    host_.AddReportLine(prefix + "Error:" + HexByte(r.errorCode) + ElapsedSuffix(elapsed));
    return r;
  }
  if (reply.size() != kReadoutLength) {
    r.outcome = TReadout::BadAnswer;
    host_.ClearReport();
    host_.AddReportLine(prefix + "Bab answer format." + ElapsedSuffix(elapsed));
    return r;
  }

  r.outcome = TReadout::Ok;
  r.address = Byte(reply, 2);
  r.serial = static_cast<std::uint16_t>(Byte(reply, 4) | (Byte(reply, 5) << 8));
  for (std::size_t k = 0; k < r.counters.size(); ++k) {
    const std::size_t at = 6 + 4 * k;
    r.counters[k] = static_cast<std::uint32_t>(Byte(reply, at)) |
                    (static_cast<std::uint32_t>(Byte(reply, at + 1)) << 8) |
                    (static_cast<std::uint32_t>(Byte(reply, at + 2)) << 16) |
                    (static_cast<std::uint32_t>(Byte(reply, at + 3)) << 24);
  }
  r.status = static_cast<std::uint16_t>(Byte(reply, 38) | (Byte(reply, 39) << 8));

  host_.ClearReport();
  for (const std::string& line : ReportLines(r, prefix)) {
    host_.AddReportLine(line);
  }
  WriteDataLog("OK " + FormatFixed(elapsed, 2));
  return r;
}

TAddrChange DeviceCommands::SetNetAddr(std::uint8_t unreadOld) {
  TAddrChange c;
  if (state_.IoBusy) {
    host_.Beep();
    return c;
  }
  std::string reply;
  long double elapsed = 0;
  host_.SetStatusText(2, "Read device info...");
  if (DeviceExchange(std::string(1, static_cast<char>(kCmdReadAddr)), reply, elapsed,
                     kReadAddrTimeout)) {
    c.current = Byte(reply, 2);
  }
  host_.SetStatusText(2, "");

  c.requested = host_.ExecuteSetAddr(c.current);
  if (c.requested > 255) {
    c.outcome = TAddrChange::Cancelled;
    return c;
  }
  host_.SetStatusText(2, "Set new address " + std::to_string(c.requested));
  std::string command;
  command += static_cast<char>(kCmdSetAddr);
  command += static_cast<char>(c.current <= 255 ? c.current : unreadOld);
  command += static_cast<char>(c.requested);
  if (!DeviceExchange(command, reply, elapsed, kSetAddrTimeout)) {
    c.outcome = TAddrChange::Timeout;
    host_.SetStatusText(2, "Timeout");
    return c;
  }
  c.elapsed = elapsed;
  c.errorCode = Byte(reply, 3);
  if (c.errorCode != 0) {
    c.outcome = TAddrChange::DeviceError;
    host_.SetStatusText(2, "Error:" + HexByte(c.errorCode) + ElapsedSuffix(elapsed));
  } else {
    c.outcome = TAddrChange::Ok;
    host_.SetStatusText(2, "O.K.");
  }
  host_.Pause(300ms);
  return c;
}

void DeviceCommands::PortReceiveData(const std::string& AData) {
  state_.FrameDecoder.PutData(AData);
  host_.WakeUp();
}

}  // namespace tq4
