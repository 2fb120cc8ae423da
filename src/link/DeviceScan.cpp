// Finding the adapters on a line: a readout sent to each address of a range,
// with a wait as short as the line allows, replies credited to the address
// they name whenever they come, and the doubtful addresses asked again one by
// one; and the texts every front end shows for it. A readout is harmless to
// any adapter, so the scan changes nothing on the line.
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "app/AppState.h"
#include "app/rcfile.h"
#include "codec/PR_ASCII.h"
#include "link/DeviceCommands.h"
#include "link/PortOpenFailure.h"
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

// A valid frame taken as the readout reply of `address`: Found, DeviceError,
// or Damaged when it names another address or has the wrong length.
TProbe ProbeOf(std::uint8_t address, const std::string& reply) {
  TProbe p;
  p.address = address;
  p.reply = reply;
  const auto byte = [&reply](std::size_t position) {
    return static_cast<std::uint8_t>(reply[position - 1]);
  };
  if (reply.size() < 3 || byte(2) != address) {
    p.outcome = TProbe::Damaged;
    return p;
  }
  p.errorCode = byte(3);
  if (p.errorCode != 0) {
    p.outcome = TProbe::DeviceError;
    return p;
  }
  if (reply.size() != kReadoutLength) {
    p.outcome = TProbe::Damaged;
    return p;
  }
  p.outcome = TProbe::Found;
  p.serial = static_cast<std::uint16_t>(byte(4) | (byte(5) << 8));
  p.status = static_cast<std::uint16_t>(byte(38) | (byte(39) << 8));
  return p;
}

// The line time of `chars` characters of ten bits at `baudRate`, rounded up.
std::chrono::microseconds LineTime(long chars, std::int32_t baudRate) {
  const long long baud = baudRate > 0 ? baudRate : 1200;
  return std::chrono::microseconds((chars * 10'000'000LL + baud - 1) / baud);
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

std::chrono::microseconds ScanFirstByteWait(std::int32_t baudRate,
                                            std::optional<std::chrono::milliseconds> wait) {
  return LineTime(kRequestChars, baudRate) +
         (wait ? std::chrono::microseconds(*wait) : LineTime(1, baudRate));
}

std::chrono::microseconds ScanGap(std::int32_t baudRate) {
  return std::max<std::chrono::microseconds>(std::chrono::milliseconds(30), LineTime(4, baudRate));
}

std::chrono::milliseconds ScanLateSpan(std::optional<std::chrono::milliseconds> wait) {
  return wait ? std::max(kScanLate, *wait) : kScanLate;
}

int TScanResult::Found() const {
  return static_cast<int>(std::count_if(
      answers.begin(), answers.end(), [](const TProbe& p) { return p.outcome == TProbe::Found; }));
}

bool DeviceCommands::ProbeExchange(std::uint8_t address, std::uint8_t command,
                                   std::chrono::milliseconds wait,
                                   const std::function<bool()>& cancelled, TProbe& p,
                                   Heard& heard) {
  long double elapsed = 0;
  switch (Exchange(address, std::string(1, static_cast<char>(command)), p.reply, elapsed, wait,
                   &heard, cancelled)) {
    case Ended::PortLocked:
      p.outcome = TProbe::PortLocked;
      return false;
    case Ended::NoReply:
      // Bytes without a valid frame: two adapters talking at once, a wrong
      // checksum, a garbled line. Something is there.
      p.outcome = heard.Any() ? TProbe::Damaged : TProbe::Silent;
      return false;
    case Ended::Reply:
      break;
  }
  p.elapsed = elapsed;
  return true;
}

TProbe DeviceCommands::Probe(std::uint8_t address, std::chrono::milliseconds wait,
                             const std::function<bool()>& cancelled) {
  TProbe p;
  p.address = address;
  Heard heard;
  if (!ProbeExchange(address, kCmdReadout, wait, cancelled, p, heard)) {
    return p;
  }
  // Only the address asked may answer; a reply naming another one is not
  // this address's adapter.
  const TProbe named = ProbeOf(address, p.reply);
  p.outcome = named.outcome;
  p.errorCode = named.errorCode;
  p.serial = named.serial;
  p.status = named.status;
  return p;
}

bool DeviceCommands::OpenForScan() {
  if (!Port1.Active()) {
    Port1.Reopen();
  }
  if (Port1.Active()) {
    return true;
  }
  host_.SetLineStatus(TLineStatus::PortLocked);
  host_.Pause(std::chrono::milliseconds(550));
  return false;
}

TScanResult DeviceCommands::ScanAdapters(const TScanRequest& request) {
  using Clock = DeviceHost::Clock;
  TScanResult r;
  r.from = std::min(request.from, request.to);
  r.to = std::max(request.from, request.to);
  if (state_.IoBusy) {
    host_.Beep();
    return r;
  }
  // Busy for the whole scan: no readout of the poll timer between two addresses.
  state_.IoBusy = true;
  const std::int32_t baud = Port1.Settings().BaudRate();
  const Clock::duration firstWait = ScanFirstByteWait(baud, request.wait);
  const Clock::duration quiet = ScanGap(baud);
  const Clock::duration late = ScanLateSpan(request.wait);
  const Clock::duration requestTime = LineTime(kRequestChars, baud);
  const auto readoutTimeout = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<long double>(ReadoutTimeout));

  TScanStep step;
  step.from = r.from;
  step.to = r.to;
  step.total = r.to - r.from + 1;
  const auto cancelled = [&] {
    return (request.Cancelled && request.Cancelled()) || host_.Closing();
  };

  std::array<bool, 256> asked{};
  std::array<bool, 256> certain{};  // a valid reply came in its own turn: listed
  std::array<bool, 256> again{};    // asked again already
  std::array<Clock::time_point, 256> sentAt{};
  std::map<int, TProbe> answers;
  std::vector<int> doubtful;         // to ask again, in the order found
  std::array<bool, 256> fullWait{};  // ask again with the readout's whole time-out
  // A suspect of garbled bytes: how long after its request they came, at
  // the most. Its reply, if they were one, started no later than that.
  std::array<Clock::duration, 256> lateBy{};

  const auto doubt = [&](int a, bool full) {
    if (certain[a] || again[a]) {
      return;
    }
    fullWait[a] = fullWait[a] || full;
    if (std::find(doubtful.begin(), doubtful.end(), a) == doubtful.end()) {
      doubtful.push_back(a);
    }
  };
  const auto settle = [&](const TProbe& p) {
    certain[p.address] = true;
    answers[p.address] = p;
  };
  // A valid frame naming an address other than the one whose turn it is: a
  // late reply, or an adapter answering another address's request. Which,
  // only that address's own answer tells: it is asked directly.
  const auto elsewhere = [&](int named) {
    if (named >= r.from && named <= r.to) {
      doubt(named, true);
    }
  };
  const auto named = [](const std::string& frame) {
    return frame.size() >= 2 ? int{static_cast<std::uint8_t>(frame[1])} : -1;
  };
  // What a listening turn heard, `at` being the address whose turn it was
  // (-1 after the last).
  const auto credit = [&](const Heard& h, int at) {
    for (const std::string& frame : h.frames) {
      const int from = named(frame);
      if (from != at) {
        elsewhere(from);
        continue;
      }
      const TProbe p = ProbeOf(static_cast<std::uint8_t>(at), frame);
      if (p.outcome == TProbe::Found || p.outcome == TProbe::DeviceError) {
        settle(p);
      } else {
        doubt(at, true);
      }
    }
    if (!h.Damaged()) {
      return;
    }
    // Bytes without a valid frame: a reply damaged where it was heard, or a
    // late one garbled by another; any address asked shortly before may be
    // its sender.
    if (at >= 0) {
      doubt(at, true);
    }
    for (int a = r.from; a <= r.to; ++a) {
      if (asked[a] && a != at && sentAt[a] + late >= h.firstStray) {
        doubt(a, false);
        lateBy[a] = std::max<Clock::duration>(lateBy[a], h.firstStray - sentAt[a]);
      }
    }
  };
  const auto send = [&](int a) {
    SendRequest(static_cast<std::uint8_t>(a), std::string(1, static_cast<char>(kCmdReadout)));
    sentAt[a] = MonotonicNow();
    asked[a] = true;
  };
  // One listening turn of address `a` (-1: none). A port that went away is
  // opened again and the address asked again at the end; false when the scan
  // ends here: cancelled, closing, or the port cannot be opened.
  const auto listen = [&](const Turn& turn, Heard& h, int a) {
    const Listened l = Listen(turn, h, cancelled);
    if (l == Listened::Lost && !host_.Closing()) {
      if (!OpenForScan()) {
        r.outcome = TScanResult::PortLocked;
        return false;
      }
      if (a >= 0) {
        doubt(a, true);
      }
      return true;
    }
    if (l != Listened::Done) {
      // A wait cut short by Cancel has not asked this address to the end.
      r.outcome = TScanResult::Cancelled;
      return false;
    }
    return true;
  };

  bool ended = !OpenForScan();
  r.outcome = ended ? TScanResult::PortLocked : TScanResult::Done;
  if (!ended) {
    StartCapture();
  }
  // The first pass: every address with the short wait for its first byte.
  for (int a = r.from; !ended && a <= r.to; ++a) {
    if (cancelled()) {
      r.outcome = TScanResult::Cancelled;
      ended = true;
      break;
    }
    send(a);
    Heard h;
    const Turn turn{sentAt[a] + firstWait, sentAt[a] + readoutTimeout, quiet, a};
    if (!listen(turn, h, a)) {
      ended = true;
      break;
    }
    ++r.done;
    credit(h, a);
    step.done = r.done;
    step.found = static_cast<int>(answers.size());
    step.probe = TProbe{};
    step.probe.address = static_cast<std::uint8_t>(a);
    if (const auto it = answers.find(a); it != answers.end()) {
      step.probe = it->second;
    }
    if (request.OnStep) {
      request.OnStep(step);
    }
  }
  // A short tail for replies still on their way: a whole exchange's line
  // time after the last request, and the late span after the first one.
  if (!ended) {
    Heard h;
    const auto now = MonotonicNow();
    const auto end = std::max<Clock::time_point>(now + ScanWait(baud), sentAt[r.from] + late);
    ended = !listen(Turn{end, end + readoutTimeout, quiet, -1}, h, -1);
    if (!ended) {
      credit(h, -1);
    }
  }
  // The doubtful addresses, one by one, with the readout's time-out; a
  // suspect that was only asked shortly before a garbled reply is given as
  // long for its first byte as that reply came after its request (and the
  // quiet gap; the late span at most). Each is asked again once at most.
  std::sort(doubtful.begin(), doubtful.end());
  for (std::size_t i = 0; !ended && i < doubtful.size(); ++i) {
    const int a = doubtful[i];
    if (certain[a]) {
      continue;
    }
    if (cancelled()) {
      r.outcome = TScanResult::Cancelled;
      ended = true;
      break;
    }
    again[a] = true;
    send(a);
    Heard h;
    const auto sent = sentAt[a];
    // A suspect is given as long for its first byte as the garbled bytes
    // came after its request, and the quiet gap more; the late span at most.
    const auto first =
        fullWait[a] ? sent + readoutTimeout
                    : sent + requestTime + std::min<Clock::duration>(late, lateBy[a] + quiet);
    if (!listen(Turn{first, sent + readoutTimeout, std::max(quiet, late), a}, h, -1)) {
      ended = true;
      break;
    }
    ++r.again;
    TProbe p;
    p.address = static_cast<std::uint8_t>(a);
    for (const std::string& frame : h.frames) {
      if (named(frame) == a) {
        p = ProbeOf(p.address, frame);
      } else {
        elsewhere(named(frame));
      }
    }
    if (p.outcome == TProbe::Silent && h.Damaged()) {
      p.outcome = TProbe::Damaged;
    }
    if (p.Answers()) {
      settle(p);
    }
    step.again = true;
    step.againDone = static_cast<int>(i) + 1;
    step.againTotal = static_cast<int>(doubtful.size());
    step.found = static_cast<int>(answers.size());
    step.probe = p;
    if (request.OnStep) {
      request.OnStep(step);
    }
  }
  StopCapture();
  state_.FrameDecoder.Reset();
  for (const auto& [address, p] : answers) {
    if (address >= r.from && address <= r.to) {
      r.answers.push_back(p);
    }
  }
  if (r.outcome == TScanResult::PortLocked) {
    r.portLockedText = PortLockedReportText(Port1.LastOpenError(), Port1.Settings().PortName());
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
  if (step.again) {
    return "Address " + std::to_string(step.probe.address) + " asked again (" +
           std::to_string(step.againDone) + " of " + std::to_string(step.againTotal) + "), " +
           std::to_string(step.found) + " found";
  }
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
