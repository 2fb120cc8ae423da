// Finding adapters of unknown address and baud rate (see DeviceFind.h): the
// broadcast read of the address at each rate, the readout or the scan where
// something answers, and the texts every front end shows for it.
#include "link/DeviceFind.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "codec/PR_ASCII.h"
#include "port/Port_new.h"

namespace tq4 {

namespace {

// The request "/FFCC0A!SS" CR LF: 12 characters of ten bits.
constexpr long long kRequestBits = 12 * 10;
constexpr std::array<std::int32_t, 8> kStandardRates = {1200,  2400,  4800,  9600,
                                                        19200, 38400, 57600, 115200};
// Asked this often at most, for an adapter that answers only every second time.
constexpr int kTries = 2;

std::string AtBaud(std::int32_t baud) { return " at " + std::to_string(baud) + " baud"; }

}  // namespace

std::vector<std::int32_t> FindRates(std::int32_t configured) {
  std::vector<std::int32_t> rates;
  const auto add = [&rates](std::int32_t r) {
    if (r > 0 && std::find(rates.begin(), rates.end(), r) == rates.end()) {
      rates.push_back(r);
    }
  };
  add(configured);
  for (const std::int32_t r : {9600, 19200, 115200}) {
    add(r);
  }
  for (auto r = kStandardRates.rbegin(); r != kStandardRates.rend(); ++r) {
    add(*r);
  }
  return rates;
}

std::chrono::milliseconds FindBroadcastWait(std::int32_t baud,
                                            std::optional<std::chrono::milliseconds> wait) {
  const long long b = baud > 0 ? baud : 1200;
  return std::chrono::milliseconds((kRequestBits + 10) * 1000 / b + 1) +
         wait.value_or(kFindTurnaround);
}

std::chrono::milliseconds FindQuietEstimate(const std::vector<std::int32_t>& rates,
                                            std::optional<std::chrono::milliseconds> wait) {
  std::chrono::milliseconds total{0};
  for (const std::int32_t r : rates) {
    total += kTries * FindBroadcastWait(r, wait);
  }
  return total;
}

int TFindResult::Found() const {
  return static_cast<int>(std::count_if(found.begin(), found.end(), [](const TFound& f) {
    return f.probe.outcome == TProbe::Found;
  }));
}

TProbe DeviceCommands::ReadAddressBroadcast(std::chrono::milliseconds wait,
                                            const std::function<bool()>& cancelled) {
  TProbe p;
  p.address = 0xFF;
  Heard heard;
  if (!ProbeExchange(0xFF, kCmdReadAddr, wait, cancelled, p, heard)) {
    return p;
  }
  // Computer address, the adapter's own address, error code; anything after
  // the frame (another adapter's reply) makes it doubtful.
  if (p.reply.size() != 3 || heard.Damaged() || heard.frames.size() > 1) {
    p.outcome = TProbe::Damaged;
    return p;
  }
  p.address = static_cast<std::uint8_t>(p.reply[1]);
  p.errorCode = static_cast<std::uint8_t>(p.reply[2]);
  p.outcome = p.errorCode == 0 ? TProbe::Found : TProbe::DeviceError;
  return p;
}

TFindResult FindAdapters(DeviceCommands& commands, TPort& port, const TFindRequest& request) {
  TFindResult r;
  const std::int32_t before = port.Settings().BaudRate();
  const auto cancelled = [&request] { return request.Cancelled && request.Cancelled(); };
  TFindStep step;
  step.total = static_cast<int>(request.rates.size());
  r.outcome = TFindResult::Done;
  for (const std::int32_t baud : request.rates) {
    if (cancelled()) {
      r.outcome = TFindResult::Cancelled;
      break;
    }
    port.Close();
    port.Settings().SetBaudRate(baud);
    port.Open();
    TProbe heard;
    for (int k = 0; k < kTries && heard.outcome == TProbe::Silent && !cancelled(); ++k) {
      heard = commands.ReadAddressBroadcast(FindBroadcastWait(baud, request.wait), cancelled);
    }
    if (heard.outcome == TProbe::PortLocked) {
      r.outcome = TFindResult::PortLocked;
      break;
    }
    if (cancelled()) {
      r.outcome = TFindResult::Cancelled;
      break;
    }
    step.baud = baud;
    step.broadcast = heard.outcome;
    step.scanned = false;
    const std::size_t foundBefore = r.found.size();
    if (heard.outcome == TProbe::Found || heard.outcome == TProbe::DeviceError) {
      // One adapter: its readout at the address it named, asked twice at most.
      TProbe p;
      for (int k = 0; k < kTries && !p.Answers() && !cancelled(); ++k) {
        p = commands.Probe(heard.address,
                           std::max(ScanWait(baud), request.wait.value_or(ScanWait(baud))),
                           cancelled);
      }
      if (p.outcome == TProbe::PortLocked) {
        r.outcome = TFindResult::PortLocked;
        break;
      }
      r.found.push_back({baud, p.Answers() ? p : heard});
    } else if (heard.outcome == TProbe::Damaged) {
      // Several adapters, or a garbled one: the addresses one by one.
      TScanRequest scan;
      scan.wait = request.wait;
      scan.Cancelled = cancelled;
      if (request.OnScanStep) {
        scan.OnStep = [&request, baud](const TScanStep& s) { request.OnScanStep(baud, s); };
      }
      const TScanResult s = commands.ScanAdapters(scan);
      step.scanned = true;
      for (const TProbe& p : s.answers) {
        r.found.push_back({baud, p});
      }
      if (s.outcome == TScanResult::PortLocked || s.outcome == TScanResult::Cancelled) {
        r.outcome =
            s.outcome == TScanResult::PortLocked ? TFindResult::PortLocked : TFindResult::Cancelled;
        break;
      }
    }
    ++r.ratesDone;
    step.done = r.ratesDone;
    step.found = r.Found();
    if (request.OnStep) {
      request.OnStep(step);
    }
    if (request.first && r.found.size() > foundBefore) {
      break;
    }
  }
  port.Close();
  port.Settings().SetBaudRate(before);
  return r;
}

std::string FindLine(const TFound& f) {
  const TProbe& p = f.probe;
  const std::string at =
      "Address " + std::to_string(p.address) + " (0x" + HexByte(p.address) + ")" + AtBaud(f.baud);
  char buf[64];
  switch (p.outcome) {
    case TProbe::Found:
      std::snprintf(buf, sizeof buf, ": SN=%04X Status=%04X", static_cast<unsigned>(p.serial),
                    static_cast<unsigned>(p.status));
      return at + buf;
    case TProbe::DeviceError:
      return at + ": Error:" + HexByte(p.errorCode);
    default:
      return "something answers at " + std::to_string(p.address) + AtBaud(f.baud) +
             " but the reply is damaged";
  }
}

std::string FindProgressText(const TFindStep& step) {
  return "Baud rate " + std::to_string(step.baud) + " (" + std::to_string(step.done) + " of " +
         std::to_string(step.total) + "), " + std::to_string(step.found) + " found";
}

std::string FindPlanText(const std::vector<std::int32_t>& rates,
                         std::optional<std::chrono::milliseconds> wait) {
  std::string list;
  for (const std::int32_t r : rates) {
    list += (list.empty() ? "" : ", ") + std::to_string(r);
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f",
                static_cast<double>(FindQuietEstimate(rates, wait).count()) / 1000.0);
  return "Looking at " + std::to_string(rates.size()) + " baud rates (" + list + "): up to " +
         seconds + " s on a quiet line, longer where adapters answer (a scan of the addresses)";
}

std::string FindSummary(const TFindResult& r, int rates) {
  const std::string of = std::to_string(rates) + " baud rates";
  switch (r.outcome) {
    case TFindResult::Busy:
      return "Busy";
    case TFindResult::PortLocked:
      return "Port locked";
    case TFindResult::Cancelled:
      return "Cancelled after " + std::to_string(r.ratesDone) + " of " + of + ": " +
             std::to_string(r.found.size()) + " found";
    case TFindResult::Done:
      break;
  }
  if (r.found.empty()) {
    return "Nothing answers at any of " + of;
  }
  std::vector<std::int32_t> at;
  for (const TFound& f : r.found) {
    if (std::find(at.begin(), at.end(), f.baud) == at.end()) {
      at.push_back(f.baud);
    }
  }
  const auto n = r.found.size();
  return std::to_string(n) + (n == 1 ? " answer" : " answers") + " at " +
         std::to_string(at.size()) + " of " + of;
}

}  // namespace tq4
