// tq4-read's commands that work on the bus as a whole: --find-bus (where
// the roster's adapters answer now) and --commission (new adapters given
// addresses one after another).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/Roster.h"
#include "app/rcfile.h"
#include "link/BusFind.h"
#include "link/Commission.h"
#include "read/ReadCommands.h"

namespace tq4::read {

namespace {

// The roster beside the settings file; false (said) when it cannot be read.
bool LoadRoster(std::vector<RosterEntry>& entries) {
  const std::string path = RosterPath(SettingsPath);
  if (ReadRoster(path, entries)) {
    return true;
  }
  Err("tq4-read: cannot read the roster " + path + ": a folder, a FIFO or a device there\n");
  return false;
}

// "a,b,c" into its non-empty items.
std::vector<std::string> PortList(const std::string& list) {
  std::vector<std::string> ports;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = list.find(',', at);
    const std::string item = list.substr(at, comma == std::string::npos ? comma : comma - at);
    if (!item.empty()) {
      ports.push_back(item);
    }
    if (comma == std::string::npos) {
      return ports;
    }
    at = comma + 1;
  }
}

// One line of standard input without its line break; false at its end.
bool ReadLine(std::string& line) {
  line.clear();
  char buf[512];
  while (std::fgets(buf, sizeof buf, stdin) != nullptr) {
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      return true;
    }
  }
  return !line.empty();
}

// Writes `port` as the settings file's ComPort, the way the window saves it:
// the file as it is now, read again, with that one value changed, under the
// settings lock.
bool UsePort(const std::string& port) {
  AppConfig = TAppConfig{};
  (void)LoadSettings();
  AppConfig.ComPort = port;
  try {
    SaveSettings();
  } catch (const SettingsError& e) {
    Err(std::string("tq4-read: ") + e.what() + "\n");
    return false;
  }
  return true;
}

}  // namespace

int RunFindBus(DeviceCommands& commands, TPort& port, const Options& o) {
  TBusFindRequest request;
  if (!LoadRoster(request.roster)) {
    return kExitConfigUnreadable;
  }
  const std::vector<std::string> allowed =
      o.ports ? PortList(*o.ports) : std::vector<std::string>{};
  request.ports = BusPorts(request.roster, allowed);
  if (o.waitMs) {
    request.wait = std::chrono::milliseconds(*o.waitMs);
  }
  if (BusAsks(request.roster).empty()) {
    Err("tq4-read: The roster has no adapter to look for (" + RosterPath(SettingsPath) +
        "); nothing was sent\n");
    return kExitTimeout;
  }
  if (request.ports.empty()) {
    Err("tq4-read: no serial ports to look at; nothing was sent\n");
    return kExitTimeout;
  }
  Err("tq4-read: " + BusPlanText(request) + "\n");
  const bool tty = isatty(2) != 0;
  request.OnStep = [tty](const TBusStep& step) {
    if (!step.over) {
      Err(tty ? "\r" + BusProgressText(step) + "\x1b[K"
              : "tq4-read: " + BusProgressText(step) + "\n");
    }
  };
  const TBusFindResult r = FindBus(commands, port, request);
  if (tty) {
    Err("\r\x1b[K");
  }
  // The ports where known adapters answer on standard output, the others on stderr.
  for (const TBusPort& p : r.ports) {
    for (const std::string& line : BusPortLines(p)) {
      if (p.Matches()) {
        Out(line + "\n");
      } else {
        Err("tq4-read: " + line + "\n");
      }
    }
  }
  FlushOut();
  Err("tq4-read: " + BusSummary(r) + "\n");
  const TBusPort* best = r.Best();
  if (best == nullptr) {
    return kExitTimeout;
  }
  std::vector<RosterSighting> seen;
  for (const TProbe& p : best->known) {
    seen.emplace_back(p.serial, p.address, best->baud, best->port, p.status, ReplyMs(p.elapsed));
  }
  NoteSeen(seen);
  if (o.use) {
    if (!UsePort(best->port)) {
      return kExitLogNotWritten;
    }
    Err("tq4-read: " + SettingsPath + ": ComPort=" + best->port + "\n");
  }
  return kExitOk;
}

int RunCommission(DeviceCommands& commands, TPort& port, const Options& o) {
  TCommissionOptions options;
  options.from = o.from.value_or(1);
  options.rosterPath = RosterPath(SettingsPath);
  Commission c(commands, port, options);
  int result = kExitOk;
  Err("tq4-read: Commissioning from address " + std::to_string(options.from) + " on " +
      port.Settings().PortName() + " at " + std::to_string(port.Settings().BaudRate()) +
      " baud, one adapter at a time; Ctrl+C stops, nothing more is sent\n");
  std::string line;
  for (bool first = true;; first = false) {
    if (!first) {
      Err("tq4-read: Connect the next adapter and press Enter (Ctrl+D: done)\n");
      if (!ReadLine(line)) {
        break;
      }
    }
    c.Skip();
    const TCommissionRead read = c.Read();
    Out(read.Text() + "\n");
    FlushOut();
    if (read.outcome == TCommissionRead::PortLocked) {
      result = kExitPortNotOpened;
      break;
    }
    if (c.Next() != Commission::Step::Check) {
      continue;
    }
    const TCommissionPlan plan = c.Check();
    Out(plan.Text(read.serial) + "\n");
    FlushOut();
    if (c.Next() == Commission::Step::Set) {
      TCommissionSet set = c.SetAddress();
      Out(set.Text(read.serial) + "\n");
      // An address found in use: the next free one, said first.
      while (set.outcome == TCommissionSet::TargetInUse && c.Next() == Commission::Step::Check) {
        Out(c.Check().Text(read.serial) + "\n");
        if (c.Next() != Commission::Step::Set) {
          break;
        }
        set = c.SetAddress();
        Out(set.Text(read.serial) + "\n");
      }
      FlushOut();
      if (set.outcome == TCommissionSet::PortLocked) {
        result = kExitPortNotOpened;
        break;
      }
      if (set.outcome != TCommissionSet::Confirmed) {
        result = kExitNotConfirmed;
      }
    }
    if (c.Next() != Commission::Step::Label) {
      continue;
    }
    std::string label;
    bool more = true;
    if (o.label) {
      label = *o.label;
    } else {
      Err("tq4-read: Label for SN=" + RosterSerial(read.serial) + " (Enter: none): ");
      more = ReadLine(label);
    }
    const std::string failure = c.Note(label, FormatIso8601(NowWithOffset()));
    if (!failure.empty()) {
      Err("tq4-read: the roster " + options.rosterPath + " was not written: " + failure + "\n");
      result = kExitLogNotWritten;
    } else {
      Out("Noted SN=" + RosterSerial(read.serial) + " at address " + std::to_string(c.Target()) +
          (label.empty() ? std::string() : " as \"" + label + "\"") + "\n");
    }
    FlushOut();
    if (!more) {
      break;
    }
  }
  Err("tq4-read: " + std::to_string(c.Done()) +
      (c.Done() == 1 ? " adapter commissioned\n" : " adapters commissioned\n"));
  return result;
}

}  // namespace tq4::read
