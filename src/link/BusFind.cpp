// Finding my bus (see BusFind.h): the roster's adapters asked at their
// addresses and rates, port by port, on the ports the user allows.
#include "link/BusFind.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "link/PortOpenFailure.h"
#include "port/Port_new.h"
#include "port/SerialDeviceList.h"

namespace tq4 {

namespace {

// Asked this often at most while silent (an adapter may answer every second request).
constexpr int kTries = 2;

// The device a port name leads to, for telling names of one device apart
// from others; the name itself where the system cannot tell (COM3).
std::string DeviceOf(const std::string& name) {
  // With the error_code overload an unresolvable name is reported in ec instead of thrown, so a
  // port that is absent right now cannot abort the whole list.
  std::error_code ec;
  const std::filesystem::path device = std::filesystem::canonical(name, ec);
  return ec ? name : device.string();
}

// Accepts the text only when all of it is one number in range: from_chars skips no blanks and
// takes no "0x", so "12x" and "0x1F" fail because the parse stops before the end. A leading minus
// is accepted, which is why the caller also checks for values below zero.
bool Number(const std::string& text, int base, long& value) {
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && res.ec == std::errc() && res.ptr == text.data() + text.size();
}

std::string Sn(std::uint16_t serial) { return "SN=" + RosterSerial(serial); }

// The user's wait is added to ScanWait for the rate, it does not replace it. BusPlanText uses the
// same sum, so the time it announces matches the waits FindBus uses.
std::chrono::milliseconds AskWait(std::int32_t baud,
                                  std::optional<std::chrono::milliseconds> wait) {
  return ScanWait(baud) + wait.value_or(std::chrono::milliseconds(0));
}

}  // namespace

std::vector<std::string> BusPorts(const std::vector<RosterEntry>& roster,
                                  const std::vector<std::string>& allowed) {
  // Both passes below take names from this list alone, so a port that only the roster mentions
  // cannot slip in beside the allowed ones.
  const std::vector<std::string> all = allowed.empty() ? ListSerialDevices() : allowed;
  std::vector<std::string> ports;
  std::vector<std::string> devices;
  const auto add = [&](const std::string& name) {
    const std::string device = DeviceOf(name);
    // The first name for a device wins. As the roster pass runs first, a later alias of the same
    // device is dropped.
    if (!name.empty() && std::find(devices.begin(), devices.end(), device) == devices.end()) {
      devices.push_back(device);
      ports.push_back(name);
    }
  };
  // First the allowed ports the roster names, by the name the roster has.
  for (const RosterEntry& e : roster) {
    for (const std::string& name : all) {
      // A replaced entry gives its port no priority; the port still comes in through the second
      // pass.
      if (e.replacedBy.empty() && RosterOnPort(e, name)) {
        add(name);
      }
    }
  }
  for (const std::string& name : all) {
    add(name);
  }
  return ports;
}

std::vector<std::vector<TBusAsk>> BusAsks(const std::vector<RosterEntry>& roster) {
  std::map<std::int32_t, std::vector<TBusAsk>> byRate;
  for (const RosterEntry& e : roster) {
    long address = 0;
    long baud = 0;
    long serial = 0;
    // Addresses end at 254 because 255 is the broadcast address. The upper bounds on baud and
    // serial make the narrowing casts below lossless. One bad field leaves out the whole entry.
    if (!e.replacedBy.empty() || !Number(e.address, 10, address) || address < 0 || address > 254 ||
        !Number(e.baud, 10, baud) || baud <= 0 || baud > 0x7FFFFFFF ||
        !Number(e.serial, 16, serial) || serial < 0 || serial > 0xFFFF) {
      continue;
    }
    // The group is created only after the entry has passed the checks, so no group is ever empty;
    // the sort below and FindBus call front() on that ground.
    std::vector<TBusAsk>& asks = byRate[static_cast<std::int32_t>(baud)];
    // Duplicates are looked for within one rate only: address 5 at 9600 and address 5 at 19200 are
    // both asked.
    const bool twice = std::any_of(asks.begin(), asks.end(),
                                   [address](const TBusAsk& a) { return a.address == address; });
    if (!twice) {  // two serials at one address: the first (the file's order) is asked
      asks.push_back({static_cast<std::uint8_t>(address), static_cast<std::int32_t>(baud),
                      static_cast<std::uint16_t>(serial)});
    }
  }
  std::vector<std::vector<TBusAsk>> groups;
  for (auto& [baud, asks] : byRate) {
    groups.push_back(std::move(asks));
  }
  // All asks of a group share one rate, so the first one stands for it. With three adapters at
  // 9600, one at 19200 and one at 38400 the order becomes 9600, 38400, 19200.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    return a.size() != b.size() ? a.size() > b.size() : a.front().baud > b.front().baud;
  });
  return groups;
}

// Compares the number of known adapters, not their share: 3 of 10 beats 2 of 2. The pointer leads
// into `ports` and holds only while that vector is left unchanged.
const TBusPort* TBusFindResult::Best() const {
  const TBusPort* best = nullptr;
  for (const TBusPort& p : ports) {
    if (p.Matches() && (best == nullptr || p.known.size() > best->known.size())) {
      best = &p;
    }
  }
  return best;
}

TBusFindResult FindBus(DeviceCommands& commands, TPort& port, const TBusFindRequest& request) {
  TBusFindResult r;
  const std::vector<std::vector<TBusAsk>> groups = BusAsks(request.roster);
  // Returns before the port is touched, so there is nothing to restore on this path.
  if (groups.empty()) {
    r.outcome = TBusFindResult::NothingKnown;
    return r;
  }
  // Taken before the first change of settings; every way out of the port loop leads to the code at
  // the end that puts them back.
  const std::string nameBefore = port.Settings().PortName();
  const std::int32_t baudBefore = port.Settings().BaudRate();
  const auto cancelled = [&request] { return request.Cancelled && request.Cancelled(); };
  TBusStep step;
  step.total = static_cast<int>(request.ports.size());
  r.outcome = TBusFindResult::Done;
  for (const std::string& name : request.ports) {
    if (cancelled()) {
      r.outcome = TBusFindResult::Cancelled;
      break;
    }
    step.port = name;
    step.over = false;
    // Cleared because the old pointer leads into r.ports, which may move its elements when the
    // next port is added.
    step.result = nullptr;
    if (request.OnStep) {
      request.OnStep(step);
    }
    TBusPort found;
    found.port = name;
    port.Close();
    port.Settings().SetPortName(name);
    for (const std::vector<TBusAsk>& asks : groups) {
      // Each rate gets its own close and open, so the rate is changed only while the port is
      // closed.
      port.Close();
      port.Settings().SetBaudRate(asks.front().baud);
      // The port's open refuses a port another program holds (its lock, or
      // the look for another holder) before a byte is sent.
      port.Open();
      // A port that does not open is given up at once, without trying its other rates, and the
      // reason goes into the report.
      if (!port.Active()) {
        found.skipped = PortOpenFailureText(port.LastOpenError(), name);
        break;
      }
      const std::chrono::milliseconds wait = AskWait(asks.front().baud, request.wait);
      std::vector<TProbe> known;
      std::vector<TProbe> others;
      for (const TBusAsk& ask : asks) {
        // Once one known adapter has answered, the others at this rate are
        // asked too; before that, each is asked twice at most.
        TProbe p;
        for (int k = 0; k < kTries && !p.Answers() && !cancelled(); ++k) {
          p = commands.Probe(ask.address, wait, cancelled);
        }
        // Leaves the address loop only. The skipped text set here then ends the rate loop too,
        // unless a known adapter has already answered at this rate.
        if (p.outcome == TProbe::PortLocked) {
          found.skipped = PortOpenFailureText(port.LastOpenError(), name);
          break;
        }
        // An answer counts as known only with the serial the roster has at that address; any other
        // serial shows that a different adapter sits there.
        if (p.outcome == TProbe::Found) {
          (p.serial == ask.serial ? known : others).push_back(p);
        }
        if (cancelled()) {
          break;
        }
      }
      // The first rate with a known adapter settles the port. `others` is assigned, not appended,
      // so the result then describes this rate alone, and `asked` is the size of the whole group,
      // silent adapters included.
      if (!known.empty()) {
        found.baud = asks.front().baud;
        found.known = std::move(known);
        found.others = std::move(others);
        found.asked = static_cast<int>(asks.size());
        break;
      }
      // Other serials where the roster has adapters (replaced ones, say) are told too.
      found.others.insert(found.others.end(), others.begin(), others.end());
      if (!found.skipped.empty() || cancelled()) {
        break;
      }
    }
    port.Close();
    // A port interrupted by a cancel is not added to the result, so "Cancelled after 2 ports"
    // counts finished ports only.
    if (cancelled()) {
      r.outcome = TBusFindResult::Cancelled;
      break;
    }
    r.ports.push_back(std::move(found));
    ++step.done;
    step.over = true;
    // Good during the callback; the next push_back may invalidate it, so a front end that needs
    // the result later has to copy it.
    step.result = &r.ports.back();
    if (request.OnStep) {
      request.OnStep(step);
    }
    if (request.first && r.ports.back().Matches()) {
      break;
    }
  }
  // Reached from each break as well as from the normal end. The port is closed first, so the old
  // name and rate are set on a closed port.
  port.Close();
  port.Settings().SetPortName(nameBefore);
  port.Settings().SetBaudRate(baudBefore);
  return r;
}

std::string BusPlanText(const TBusFindRequest& request) {
  const std::vector<std::vector<TBusAsk>> groups = BusAsks(request.roster);
  std::size_t adapters = 0;
  std::chrono::milliseconds perPort{0};
  for (const std::vector<TBusAsk>& asks : groups) {
    adapters += asks.size();
    // The worst case: every adapter stays silent through all tries. If the wait were 400 ms, three
    // adapters would give 2 * 3 * 400 = 2400 ms, printed as "2.4".
    perPort += kTries * static_cast<int>(asks.size()) * AskWait(asks.front().baud, request.wait);
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(perPort.count()) / 1000.0);
  const auto plural = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return "Asking " + plural(adapters, "known adapter", "known adapters") + " at " +
         plural(groups.size(), "baud rate", "baud rates") + " on " +
         plural(request.ports.size(), "port", "ports") + ": up to " + seconds +
         " s a port where nothing answers";
}

std::string BusProgressText(const TBusStep& step) {
  // FindBus raises `done` between its two calls for a port, and the added 1 makes up for that: on
  // the first of four ports it is 0 + 1 before and 1 + 0 after, "1 of 4" both times.
  return "Looking at " + step.port + " (" + std::to_string(step.done + (step.over ? 0 : 1)) +
         " of " + std::to_string(step.total) + ")";
}

std::vector<std::string> BusPortLines(const TBusPort& p) {
  // A skip reason replaces the whole report of the port, so no answer lines follow it.
  if (!p.skipped.empty()) {
    return {p.port + ": not looked at: " + p.skipped};
  }
  std::vector<std::string> lines = {p.Matches() ? p.port + ": " + std::to_string(p.known.size()) +
                                                      " of " + std::to_string(p.asked) +
                                                      " known adapters answer at " +
                                                      std::to_string(p.baud) + " baud"
                                                : p.port + ": no known adapter answers"};
  // Runs for ports without a match too, so a bus where only unexpected serials answer still shows
  // them.
  for (const TProbe& o : p.others) {
    lines.push_back(p.port + ": " + Sn(o.serial) + " answers at " + std::to_string(o.address) +
                    ", where the roster has another adapter");
  }
  return lines;
}

std::string BusSummary(const TBusFindResult& r) {
  switch (r.outcome) {
    case TBusFindResult::Busy:
      return "Busy";
    case TBusFindResult::NothingKnown:
      return "The roster has no adapter to look for";
    case TBusFindResult::Cancelled:
      return "Cancelled after " + std::to_string(r.ports.size()) + " ports";
    case TBusFindResult::Done:
      break;
  }
  // Only Done gets here; the other outcomes have returned inside the switch.
  const TBusPort* best = r.Best();
  if (best == nullptr) {
    return r.ports.size() == 1
               ? "No known adapter answers on " + r.ports.front().port
               : "No known adapter answers on any of " + std::to_string(r.ports.size()) + " ports";
  }
  return "Your bus is on " + best->port + " (" + std::to_string(best->known.size()) + " of " +
         std::to_string(best->asked) + " known adapters at " + std::to_string(best->baud) +
         " baud)";
}

}  // namespace tq4
