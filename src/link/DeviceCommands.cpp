// The device exchange and the two device commands (readout, address change),
// run against a DeviceHost. The report texts live in DeviceReport.cpp and the
// data log in DeviceDataLog.cpp.
#include "link/DeviceCommands.h"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "app/AppState.h"
#include "app/rcfile.h"
#include "codec/PR_ASCII.h"
#include "link/PortOpenFailure.h"
#include "port/Port_new.h"

namespace tq4 {

namespace {

using namespace std::chrono_literals;

// Sets IoBusy and puts back what it was when the exchange leaves, whichever
// way it leaves: an exchange inside a scan leaves it set for the scan.
class BusyGuard {
 public:
  explicit BusyGuard(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard() { flag_ = before_; }

 private:
  bool& flag_;
  bool before_;
};

// A frame ends in "!", two checksum digits, CR and LF (EncodeFrame): a burst that
// ends in CR LF holds a whole reply, or the rest of one, and the port hands it over
// at once. Otherwise this is how many characters it needs at the least: the rest of
// that tail once "!" has come, all five of it before.
std::size_t FrameRemaining(std::string_view burst) {
  const std::size_t n = burst.size();
  if (n >= 2 && burst[n - 2] == '\r' && burst[n - 1] == '\n') return 0;
  if (n >= 1 && burst[n - 1] == '\r') return 1;
  const std::size_t bang = burst.rfind('!');
  if (bang == std::string_view::npos) return 5;
  const std::size_t after = n - bang - 1;
  return after < 4 ? 4 - after : 1;
}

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
  Port1.SetFrameRemaining(&FrameRemaining);
}

bool DeviceCommands::DeviceExchange(const std::string& command, std::string& reply,
                                    long double& elapsed, long double timeout) {
  return Exchange(AppConfig.AdapterAddr, command, reply, elapsed,
                  std::chrono::duration_cast<DeviceHost::Clock::duration>(
                      std::chrono::duration<long double>(timeout)),
                  nullptr) == Ended::Reply;
}

DeviceCommands::Ended DeviceCommands::Exchange(std::uint8_t adapter, const std::string& command,
                                               std::string& reply, long double& elapsed,
                                               DeviceHost::Clock::duration timeout, Heard* heard,
                                               const std::function<bool()>& cancelled) {
  const BusyGuard busy(state_.IoBusy);
  // Whatever came before this point, a whole frame included, is not the reply.
  state_.FrameDecoder.Reset();
  if (!Port1.Active()) {
    Port1.Reopen();
  }
  if (!Port1.Active()) {
    host_.SetLineStatus(TLineStatus::PortLocked);
    host_.Pause(550ms);
    return Ended::PortLocked;
  }

  // A late answer to an earlier request, still queued, must not become this one's.
  StartCapture();
  state_.FrameDecoder.Reset();
  SendRequest(adapter, command);
  const auto start = MonotonicNow();

  Turn turn;
  turn.firstDeadline = start + timeout;
  turn.hardDeadline = turn.firstDeadline;
  Heard own;
  if (heard != nullptr) {
    // A probe: a reply begun by the time-out is heard to its end, and bytes
    // still coming are not left to the next request.
    turn.hardDeadline += std::chrono::duration_cast<DeviceHost::Clock::duration>(
        std::chrono::duration<long double>(ReadoutTimeout));
    turn.quiet = ScanGap(Port1.Settings().BaudRate());
  }
  Heard& h = heard != nullptr ? *heard : own;
  h = Heard{};
  (void)Listen(turn, h, cancelled);
  const auto now = MonotonicNow();
  StopCapture();
  lastHeard_ = h;
  if (h.frames.empty()) {
    reply.clear();
    return Ended::NoReply;
  }
  reply = h.frames.front();
  elapsed = std::chrono::duration<long double>(now - start).count();
  return Ended::Reply;
}

TReadout DeviceCommands::Readout() {
  TReadout r;
  const TLocalDateTime now = NowWithOffset();
  r.started = now.value;
  r.startedUtcOffset = now.utcOffsetMinutes;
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
  const Ended ended = Exchange(AppConfig.AdapterAddr,
                               std::string(1, static_cast<char>(kCmdReadout)), reply, elapsed,
                               std::chrono::duration_cast<DeviceHost::Clock::duration>(
                                   std::chrono::duration<long double>(ReadoutTimeout)),
                               nullptr);
  if (ended != Ended::Reply) {
    r.outcome = TReadout::Timeout;
    r.portLocked = ended == Ended::PortLocked;
    if (!r.portLocked) {
      r.damagedFrames = lastHeard_.broken;
      r.strayBytes = lastHeard_.stray;
    }
    host_.ClearReport();
    // A port that did not open is said as such, with its reason; the data log
    // line stays "Timeout", which the programs that read stored logs know.
    host_.AddReportLine(
        prefix + (ended == Ended::PortLocked
                      ? PortLockedReportText(Port1.LastOpenError(), Port1.Settings().PortName())
                      : std::string("Timeout.")));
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

TAddrChange DeviceCommands::SetNetAddr(std::optional<std::uint8_t> knownOld,
                                       std::optional<std::uint8_t> to) {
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
    c.readError = Byte(reply, 3);
    c.readElapsed = elapsed;
  }
  host_.SetStatusText(2, "");

  c.requested = to ? *to : host_.ExecuteSetAddr(c.current);
  if (c.requested > 255) {
    c.outcome = TAddrChange::Cancelled;
    return c;
  }
  const auto target = static_cast<std::uint8_t>(c.requested);
  const auto checkWait = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<long double>(kReadAddrTimeout));
  // A slow adapter at the new address must be heard before the set: each of
  // the checks there waits as long as a readout may take.
  const auto freeWait = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<long double>(ReadoutTimeout));

  // The old address. 0xFF in the set reaches every adapter that takes it, and
  // each would take the new address: only with the user's consent.
  std::uint8_t old = 0xFF;
  if (c.current <= 255) {
    old = static_cast<std::uint8_t>(c.current);
  } else if (knownOld && *knownOld != 0xFF) {
    old = *knownOld;
  } else if (!host_.Confirm("The adapter did not tell its address. Send the new address " +
                            std::to_string(target) +
                            " with the old address 0xFF? Every adapter on the line that "
                            "hears it may take the new address.")) {
    c.outcome = TAddrChange::OldUnknown;
    host_.SetStatusSummary(2, "Not set: old address unknown",
                           "Not set: the old address is unknown");
    return c;
  }

  // 255 is the broadcast address: every adapter answers a request to it, so
  // whether another adapter has it already cannot be checked.
  if (target == 0xFF &&
      !host_.Confirm("Address 255 is the broadcast address: every adapter on the line answers a "
                     "request to it, so whether another adapter has it already cannot be "
                     "checked. Set the new address 255 all the same?")) {
    c.outcome = TAddrChange::BroadcastRefused;
    host_.SetStatusSummary(2, "Not set: 255 = broadcast",
                           "Not set: 255 is the broadcast address, which every adapter answers; "
                           "it cannot be checked for being free");
    return c;
  }
  // The new address must be free: a second adapter there would answer
  // together with this one from now on.
  if (target != 0xFF && (target != old || old == 0xFF)) {
    host_.SetStatusSummary(2, "Check " + std::to_string(target) + " is free...",
                           "Check address " + std::to_string(target) + " is free...");
    // An adapter that answers only now and then (a weak one on a long line)
    // must be heard too: free only when silent every time. The user sees
    // each ask and may cancel; a cancelled check sends no set.
    const auto cancelled = [this] { return host_.CancelRequested(); };
    for (int ask = 0; ask < kFreeChecks; ++ask) {
      host_.Progress("Asking " + std::to_string(target) + ", " + std::to_string(ask + 1) + " of " +
                     std::to_string(kFreeChecks) + "...");
      c.target = Probe(target, freeWait, cancelled);
      if (c.target.outcome != TProbe::Silent || !Port1.Active() || host_.Closing() || cancelled()) {
        break;
      }
    }
    const bool userCancelled = cancelled();
    host_.Progress("");
    if (userCancelled) {
      c.outcome = TAddrChange::Cancelled;
      host_.SetStatusSummary(2, "Not set: check cancelled",
                             "Not set: the check that address " + std::to_string(target) +
                                 " is free was cancelled; nothing was sent");
      return c;
    }
    // A check cut short (the port lost, the window closing) has not found
    // the address free.
    const bool cut = c.target.outcome == TProbe::Silent && (!Port1.Active() || host_.Closing());
    if (c.target.outcome == TProbe::PortLocked || cut) {
      c.outcome = TAddrChange::Timeout;
      host_.SetStatusText(2, "Timeout");
      return c;
    }
    if (c.target.Answers()) {
      c.outcome = TAddrChange::TargetInUse;
      host_.SetStatusSummary(
          2, "Not set: " + std::to_string(target) + " is in use",
          "Not set: address " + std::to_string(target) + " is in use: " + ScanLine(c.target));
      return c;
    }
  }
  // The serial number at the old address, to recognise the adapter afterwards.
  if (old != 0xFF) {
    const TProbe before = Probe(old, checkWait);
    if (before.outcome == TProbe::Found) {
      c.serialBefore = before.serial;
    }
  }

  host_.SetStatusText(2, "Set new address " + std::to_string(c.requested));
  std::string command;
  command += static_cast<char>(kCmdSetAddr);
  command += static_cast<char>(old);
  command += static_cast<char>(target);
  const Ended set = Exchange(AppConfig.AdapterAddr, command, reply, elapsed,
                             std::chrono::duration_cast<DeviceHost::Clock::duration>(
                                 std::chrono::duration<long double>(kSetAddrTimeout)),
                             nullptr);
  if (set != Ended::Reply) {
    c.outcome = TAddrChange::Timeout;
    host_.SetStatusText(2, "Timeout");
    if (set == Ended::PortLocked || !Port1.Active() || host_.Closing()) {
      return c;
    }
    // The reply may be lost while the adapter took the new address: look.
    c.after = Probe(target, checkWait);
    if (c.after.outcome == TProbe::Found &&
        (!c.serialBefore || *c.serialBefore == c.after.serial)) {
      char sn[16];
      std::snprintf(sn, sizeof sn, "SN=%04X", static_cast<unsigned>(c.after.serial));
      c.outcome = TAddrChange::Unconfirmed;
      host_.SetStatusSummary(
          2, std::string("Unconfirmed; ") + sn + " at " + std::to_string(target),
          std::string("Set not confirmed, but ") + sn + " answers at " + std::to_string(target));
    }
    return c;
  }
  c.elapsed = elapsed;
  c.errorCode = Byte(reply, 3);
  if (c.errorCode != 0) {
    c.outcome = TAddrChange::DeviceError;
    host_.SetStatusSummary(2, "Error:" + HexByte(c.errorCode),
                           "Error:" + HexByte(c.errorCode) + ElapsedSuffix(elapsed));
    host_.Pause(300ms);
    return c;
  }
  host_.SetStatusText(2, "O.K.");
  host_.Pause(300ms);

  // The adapter must now answer at the new address, with its serial number.
  c.after = Probe(target, checkWait);
  char sn[16];
  std::snprintf(sn, sizeof sn, "SN=%04X", static_cast<unsigned>(c.after.serial));
  const std::string at = " at " + std::to_string(target);
  if (c.after.outcome == TProbe::Found && (!c.serialBefore || *c.serialBefore == c.after.serial)) {
    c.outcome = TAddrChange::Ok;
    host_.SetStatusSummary(
        2, std::string("O.K. ") + sn + at,
        std::string("O.K. ") + sn + " answers" + at + (c.serialBefore ? ", as before" : ""));
    return c;
  }
  c.outcome = TAddrChange::NotConfirmed;
  std::string why;
  std::string brief;  // what fits the window's panel
  switch (c.after.outcome) {
    case TProbe::Found: {
      char was[16];
      std::snprintf(was, sizeof was, "SN=%04X", static_cast<unsigned>(*c.serialBefore));
      why = std::string(sn) + " answers" + at + ", not " + was;
      brief = std::string(sn) + at + "?";
      break;
    }
    case TProbe::DeviceError:
      why = "the adapter" + at + " answers Error:" + HexByte(c.after.errorCode);
      brief = "Error:" + HexByte(c.after.errorCode) + at;
      break;
    case TProbe::Damaged:
      why = "the reply" + at + " is damaged";
      brief = "damaged" + at;
      break;
    default:
      why = "nothing answers" + at;
      brief = "none" + at;
      break;
  }
  host_.SetStatusSummary(2, "O.K.? " + brief, "O.K. reported, but " + why);
  return c;
}

void DeviceCommands::PortReceiveData(const std::string& AData) {
  state_.FrameDecoder.PutData(AData);
  if (capturing_.load()) {
    const std::lock_guard<std::mutex> lock(captureMutex_);
    capture_ += AData;
  }
  host_.WakeUp();
}

}  // namespace tq4
