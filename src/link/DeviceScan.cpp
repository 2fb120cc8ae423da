// Finding the adapters on a line: a readout sent to each address of a range,
// with a wait as short as the line allows, and the texts every front end shows
// for it. A readout is harmless to any adapter, so the scan changes nothing
// on the line.
#include <algorithm>
#include <cstdio>

#include "app/AppState.h"
#include "codec/PR_ASCII.h"
#include "link/DeviceCommands.h"
#include "port/Port_new.h"

namespace tq4 {

namespace {

// A readout request "/AACC80!SS" CR LF, and its reply: 39 payload bytes as
// 78 digits between "/" and "!", two checksum digits, CR LF.
constexpr long kRequestChars = 12;
constexpr long kReplyChars = 84;
// An adapter's time to turn round, and the scheduling of both ends.
constexpr long kMarginMs = 30;

std::string AddressText(std::uint8_t a) {
  return "Address " + std::to_string(a) + " (0x" + HexByte(a) + ")";
}

}  // namespace

std::chrono::milliseconds ScanWait(std::int32_t baudRate) {
  if (baudRate <= 0) {
    return std::chrono::milliseconds(1000);
  }
  // Ten bits a character (start, eight data bits, stop), rounded up.
  const long long bits = (kRequestChars + kReplyChars) * 10LL;
  return std::chrono::milliseconds((bits * 1000 + baudRate - 1) / baudRate + kMarginMs);
}

int TScanResult::Found() const {
  return static_cast<int>(std::count_if(
      answers.begin(), answers.end(), [](const TProbe& p) { return p.outcome == TProbe::Found; }));
}

TProbe DeviceCommands::Probe(std::uint8_t address, std::chrono::milliseconds wait,
                             const std::function<bool()>& cancelled) {
  TProbe p;
  p.address = address;
  Watch watch;
  watch.cancelled = cancelled;
  long double elapsed = 0;
  switch (Exchange(address, std::string(1, static_cast<char>(kCmdReadout)), p.reply, elapsed, wait,
                   &watch)) {
    case Ended::PortLocked:
      p.outcome = TProbe::PortLocked;
      return p;
    case Ended::NoReply:
      // Bytes without a valid frame: two adapters talking at once, a wrong
      // checksum, a garbled line. Something is there.
      p.outcome = watch.bytes > 0 ? TProbe::Damaged : TProbe::Silent;
      return p;
    case Ended::Reply:
      break;
  }
  const auto byte = [&p](std::size_t position) {
    return static_cast<std::uint8_t>(p.reply[position - 1]);
  };
  // Only the address asked may answer; a reply naming another one is not
  // this address's adapter.
  if (p.reply.size() < 3 || byte(2) != address) {
    p.outcome = TProbe::Damaged;
    return p;
  }
  p.errorCode = byte(3);
  if (p.errorCode != 0) {
    p.outcome = TProbe::DeviceError;
    return p;
  }
  if (p.reply.size() != kReadoutLength) {
    p.outcome = TProbe::Damaged;
    return p;
  }
  p.outcome = TProbe::Found;
  p.serial = static_cast<std::uint16_t>(byte(4) | (byte(5) << 8));
  p.status = static_cast<std::uint16_t>(byte(38) | (byte(39) << 8));
  return p;
}

TScanResult DeviceCommands::ScanAdapters(const TScanRequest& request) {
  TScanResult r;
  r.from = std::min(request.from, request.to);
  r.to = std::max(request.from, request.to);
  if (state_.IoBusy) {
    host_.Beep();
    return r;
  }
  // Busy for the whole scan: no readout of the poll timer between two addresses.
  state_.IoBusy = true;
  const auto wait = ScanWait(Port1.Settings().BaudRate());
  TScanStep step;
  step.from = r.from;
  step.to = r.to;
  step.total = r.to - r.from + 1;
  r.outcome = TScanResult::Done;
  for (int a = r.from; a <= r.to; ++a) {
    if ((request.Cancelled && request.Cancelled()) || host_.Closing()) {
      r.outcome = TScanResult::Cancelled;
      break;
    }
    step.probe = Probe(static_cast<std::uint8_t>(a), wait, request.Cancelled);
    if (step.probe.outcome == TProbe::PortLocked) {
      r.outcome = TScanResult::PortLocked;
      break;
    }
    // A wait cut short by Cancel has not asked this address to the end.
    if ((request.Cancelled && request.Cancelled()) || host_.Closing()) {
      r.outcome = TScanResult::Cancelled;
      break;
    }
    ++r.done;
    if (step.probe.Answers()) {
      r.answers.push_back(step.probe);
    }
    step.done = r.done;
    step.found = static_cast<int>(r.answers.size());
    if (request.OnStep) {
      request.OnStep(step);
    }
  }
  state_.IoBusy = false;
  return r;
}

std::string ScanLine(const TProbe& p) {
  char buf[64];
  switch (p.outcome) {
    case TProbe::Found:
      std::snprintf(buf, sizeof buf, ": SN=%04X Status=%04X", static_cast<unsigned>(p.serial),
                    static_cast<unsigned>(p.status));
      return AddressText(p.address) + buf;
    case TProbe::DeviceError:
      return AddressText(p.address) + ": Error:" + HexByte(p.errorCode);
    case TProbe::Damaged:
      return "something answers at " + std::to_string(p.address) + " but the reply is damaged";
    case TProbe::PortLocked:
      return "Port locked";
    default:
      return AddressText(p.address) + ": no answer";
  }
}

std::string ScanProgressText(const TScanStep& step) {
  return "Address " + std::to_string(step.probe.address) + " (" + std::to_string(step.done) +
         " of " + std::to_string(step.total) + "), " + std::to_string(step.found) + " found";
}

std::string ScanSummary(const TScanResult& r) {
  const std::string range = std::to_string(r.from) + ".." + std::to_string(r.to);
  const auto count = static_cast<int>(r.answers.size());
  switch (r.outcome) {
    case TScanResult::Busy:
      return "Busy";
    case TScanResult::PortLocked:
      return "Port locked";
    case TScanResult::Cancelled:
      return "Cancelled after " + std::to_string(r.done) + " of " +
             std::to_string(r.to - r.from + 1) + " addresses: " + std::to_string(count) + " found";
    case TScanResult::Done:
      break;
  }
  if (count == 0) {
    return "Nothing answers at " + range;
  }
  return std::to_string(count) + (count == 1 ? " answer" : " answers") + " at " + range;
}

}  // namespace tq4
