// tq4-read's commands.
#include "read/ReadCommands.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "app/AppState.h"
#include "app/IniFile.h"
#include "app/Roster.h"
#include "app/rcfile.h"
#include "link/DeviceFind.h"
#include "link/PortOpenFailure.h"
#include "read/Rates.h"

namespace tq4::read {

namespace {

// The columns in the order tq4-monitor's day files have them (which add the
// port and the totals).
// With --rates, rate1..rate8 follow the counters.
std::string CsvHeader(bool rates) {
  std::string h = "time,address,outcome,serial";
  for (int k = 1; k <= 8; ++k) {
    h += ",counter" + std::to_string(k);
  }
  // The field order here is the one CsvLine follows, rates between the counters and status.
  // RunReadouts appends the channel columns after io_time, so a column added here needs its field
  // in every branch of CsvLine.
  return h + (rates ? Rates::CsvHeader() : std::string()) + ",status,io_time";
}

// `rates`: the fields that follow the counters (",rate1..,rate8" or nothing).
std::string CsvLine(const TReadout& r, bool portLocked, const std::string& rates) {
  // The time is the readout's start with the UTC offset stored in the readout, so the line does
  // not depend on when it is printed.
  const std::string time = FormatIso8601(TLocalDateTime{r.started, r.startedUtcOffset});
  const std::string outcome = CsvOutcomeWord(r.outcome, r.errorCode, portLocked);
  switch (r.outcome) {
    case TReadout::Ok: {
      std::string line =
          time + "," + std::to_string(r.address) + "," + outcome + "," + CsvHexWord(r.serial);
      for (const std::uint32_t c : r.counters) {
        line += "," + std::to_string(c);
      }
      return line + rates + "," + CsvHexWord(r.status) + "," + FormatFixed(r.elapsed, 3);
    }
    case TReadout::DeviceError:
    case TReadout::BadAnswer:
      // The address stays empty between the first two commas. The nine commas after the outcome
      // open serial and counter1 to counter8, all empty; the two after the rates leave status
      // empty and put io_time last, as the reply took a measured time.
      return time + ",," + outcome + std::string(9, ',') + rates + ",," + FormatFixed(r.elapsed, 3);
    default:
      // With no reply to time, io_time stays empty like status. The line still has as many fields
      // as an answered one.
      return time + ",," + outcome + std::string(9, ',') + rates + ",,";
  }
}

// Damaged frames or stray bytes tell a garbled line from a silent one: strayBytes of 3 with no
// damaged frame gives kExitDamaged, both at 0 give kExitTimeout. A port that did not open is not
// told apart here; RunReadouts checks that first.
int ExitCodeOf(const TReadout& r) {
  switch (r.outcome) {
    case TReadout::Ok:
      return kExitOk;
    case TReadout::DeviceError:
      return kExitDeviceError;
    case TReadout::BadAnswer:
      return kExitBadAnswer;
    default:
      return r.damagedFrames > 0 || r.strayBytes > 0 ? kExitDamaged : kExitTimeout;
  }
}

// Says on stderr, once while it stays the same, what a readout without a
// report heard and what to try next.
void ReportExplanation(const TReadout& r, const TPort& port) {
  // Lives as long as the process, so the comparison works from one readout of a run to the next.
  static std::string said;
  const TReadoutExplanation e = ExplainReadout(r, AppConfig.AdapterAddr, port.Settings().PortName(),
                                               port.Settings().BaudRate(), "", kConsoleAdvice);
  const std::string text = e.whole.empty() ? "" : "tq4-read: " + e.whole + "\n";
  if (text != said && !text.empty()) {
    Err(text);
  }
  // An empty text is stored as well. The sequence explanation, same explanation, nothing, same
  // explanation is therefore said at the first and the fourth readout.
  said = text;
}

// Goes by the exact wording in status slot 1, so a change of that text in the host must be made
// here too. The slot keeps its text until it is set again, which is why RunReadouts empties it
// before each readout.
bool PortLocked(const ConsoleHost& host) { return host.StatusText(1) == "Port locked"; }

}  // namespace

std::optional<long> ReplyMs(long double seconds) {
  // Written as a negation so that NaN ends here too, along with zero and negative times.
  if (!(seconds > 0)) {
    return std::nullopt;
  }
  // Adding a half before the cut rounds to the nearest millisecond: 0.0506 s becomes 51.1 and
  // gives 51, 0.0504 s becomes 50.9 and gives 50. A positive time under half a millisecond gives
  // 0, not an empty result.
  return static_cast<long>(seconds * 1000 + 0.5L);
}

void ReportPortLocked(const TPort& port) {
  static std::string said;
  const std::string text =
      "tq4-read: " + PortOpenFailureText(port.LastOpenError(), port.Settings().PortName()) + "\n";
  // The whole text is compared, so another reason or another port name is said at once. This
  // memory is apart from that of ReportExplanation.
  if (text != said) {
    Err(text);
  }
  said = text;
}

bool LoadChannels(Channels& channels) {
  std::string text;
  (void)ReadWholeFile(SettingsPath, text);
  std::string error;
  // The names and units come from the file's text, the expressions below from AppConfig. On a bad
  // key the calculator is not created, and without one Channels gives no columns, values or report
  // lines.
  if (!ReadChannelInfos(IniFile(text), channels.infos, error)) {
    Err("tq4-read: " + SettingsPath + ": " + error + "\n");
    return false;
  }
  // The position sets the channel number: Expr1 is index 0, printed as channel1 and paired with
  // infos[0].
  channels.calculator = std::make_unique<Calculator>(
      std::array<std::string, kChannelCount>{AppConfig.Expr1, AppConfig.Expr2, AppConfig.Expr3,
                                             AppConfig.Expr4, AppConfig.Expr5},
      false);
  // Evaluation errors go to stderr, which keeps the CSV or the report on standard output in one
  // piece.
  channels.calculator->OnError = [](const std::string& text) { Err("tq4-read: " + text + "\n"); };
  return true;
}

void NoteSeen(const std::vector<RosterSighting>& seen) {
  // With no sightings the roster file is neither read nor written, so a scan that found nothing
  // leaves it as it was.
  if (seen.empty()) {
    return;
  }
  const std::string path = RosterPath(SettingsPath);
  const std::string failure = NoteInRoster(path, seen, FormatIso8601(NowWithOffset()));
  if (!failure.empty()) {
    Err("tq4-read: the roster " + path + " was not written: " + failure + "\n");
  }
}

int WriteInventory(const std::string& file) {
  const std::string path = RosterPath(SettingsPath);
  std::vector<RosterEntry> entries;
  // Comes before the target is touched: an unreadable roster leaves an existing inventory file
  // alone.
  if (!ReadRoster(path, entries)) {
    Err("tq4-read: cannot read the roster " + path + "\n");
    return kExitConfigUnreadable;
  }
  const std::string text = InventoryFor(file, entries, path, FormatIso8601(NowWithOffset()));
  // "-" is taken as standard output before any file is opened, so it cannot name a file.
  if (file == "-") {
    Out(text);
    FlushOut();
    return kExitOk;
  }
  if (!ReplaceFile(file, text)) {
    Err("tq4-read: cannot write the inventory " + file +
        " (a folder, a FIFO or a device there, or no access)\n");
    return kExitLogNotWritten;
  }
  return kExitOk;
}

// Runs o.count readouts on a fixed schedule. The result is the code of the last failure and a
// later success does not clear it: time-out, OK, device error, OK ends with kExitDeviceError.
int RunReadouts(DeviceCommands& commands, ConsoleHost& host, TPort& port, const Options& o,
                double interval, const Channels& channels) {
  int result = kExitOk;
  // Flushed before the first readout, so a program reading the pipe has the header while the
  // adapter is still being asked.
  if (o.csv) {
    Out(CsvHeader(o.rates) + channels.CsvHeader() + "\n");
    FlushOut();
  }
  // The steady clock keeps both the schedule and the rates' time base free of changes to the
  // system time.
  const auto runStart = std::chrono::steady_clock::now();
  auto next = runStart;
  // One object for the whole run, because a rate needs the counters and the start time of an
  // earlier readout.
  Rates rates;
  bool noted = false;
  for (long i = 0; i < o.count; ++i) {
    if (i > 0) {
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(interval));
      std::this_thread::sleep_until(next);  // a no-op when the readout overran
      // Moves the schedule up after an overrun instead of catching up in a burst. With an interval
      // of 1 s and a first readout of 2.5 s, the second starts at 2.5 s and the third is due at
      // 3.5 s, not at 2 s.
      next = std::max(next, std::chrono::steady_clock::now());
    }
    // Without this, a port that was locked once would still look locked to PortLocked after a
    // later readout that went through.
    host.SetStatusText(1, "");
    // The first readout of a run has nothing to measure its interval from.
    const bool first = AppState.LastRequestTime == 0;
    // Taken right before the request, since the rates are measured from start to start.
    const double started =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
    const TReadout r = commands.Readout();
    const bool portLocked = PortLocked(host);
    if (portLocked) {
      ReportPortLocked(port);
    } else {
      ReportExplanation(r, port);
    }
    const ChannelValues values = channels.Evaluate(r);
    // Called for each readout, failed ones and runs without --rates included, so that Rates sees
    // the whole sequence; only the printing depends on the option.
    const Rates::Values rateValues = rates.Take(r, started);
    // In CSV a locked port still gets its line, so the number of lines matches the number of
    // readouts.
    if (o.csv) {
      Out(CsvLine(r, portLocked, o.rates ? Rates::CsvFields(rateValues) : std::string()) +
          channels.CsvFields(values) + "\n");
    } else if (!portLocked) {  // the reason is on stderr: no report to show
      if (i > 0) {
        Out("\n");
      }
      for (const std::string& line : host.Report()) {
        // rfind with position 0 looks only at the start of the line, so the same words further
        // along do not drop it.
        if (!(first && line.rfind("Interval: ", 0) == 0)) {
          Out(PlainText(line) + "\n");
        }
      }
      channels.PrintReport(r, values);
      if (o.rates) {
        Out(Rates::ReportLine(rateValues) + "\n");
      }
    }
    // Hands each readout over before the wait for the next, which may be long.
    FlushOut();
    if (r.outcome != TReadout::Ok) {
      // The lock goes before the readout's own outcome, which cannot tell an unopened port from a
      // silent adapter.
      result = portLocked ? kExitPortNotOpened : ExitCodeOf(r);
    } else if (!noted || i + 1 == o.count) {
      // The roster learns of the adapter at its first answer and at the last readout.
      noted = true;
      // With 100 answered readouts this writes the roster twice, after i = 0 and i = 99. If the
      // last one fails, the earlier note stands.
      NoteSeen({{r.serial, r.address, port.Settings().BaudRate(), port.Settings().PortName(),
                 r.status, ReplyMs(r.elapsed)}});
    }
  }
  return result;
}

int RunScan(DeviceCommands& commands, ConsoleHost& host, TPort& port, const Options& o) {
  TScanRequest request;
  request.from = o.from.value_or(0);
  // 254 leaves out the broadcast address 255. ParseArguments checks the range with the same two
  // defaults, so they have to change together.
  request.to = o.to.value_or(254);
  if (o.waitMs) {
    request.wait = std::chrono::milliseconds(*o.waitMs);
  }
  const bool progress = isatty(2) != 0;
  request.OnStep = [&](const TScanStep& step) {
    if (progress) {
      // The carriage return goes back to the start of the line and the escape sequence erases to
      // its end, so a shorter text leaves no remains of a longer one.
      Err("\r" + ScanProgressText(step) + "\x1b[K");
    }
  };
  const TScanResult r = commands.ScanAdapters(request);
  if (progress) {
    Err("\r\x1b[K");
  }
  std::vector<RosterSighting> seen;
  for (const TProbe& p : r.answers) {
    // Only a full answer carries a serial number to file under; error and damaged answers are
    // printed below but not noted.
    if (p.outcome == TProbe::Found) {
      seen.emplace_back(p.serial, p.address, port.Settings().BaudRate(), port.Settings().PortName(),
                        p.status, ReplyMs(p.elapsed));
    }
  }
  NoteSeen(seen);
  // The answers once the doubtful addresses have been asked again.
  if (o.csv) {
    Out("address,outcome,serial,status\n");
  }
  for (const TProbe& p : r.answers) {
    if (!o.csv) {
      Out(ScanLine(p) + "\n");
      continue;
    }
    char buf[64];
    switch (p.outcome) {
      case TProbe::Found:
        std::snprintf(buf, sizeof buf, "%u,OK,%s,%s", static_cast<unsigned>(p.address),
                      CsvHexWord(p.serial).c_str(), CsvHexWord(p.status).c_str());
        break;
      case TProbe::DeviceError:
        // The two trailing commas leave serial and status empty, so the line keeps the header's
        // four columns.
        std::snprintf(buf, sizeof buf, "%u,Error:%s,,", static_cast<unsigned>(p.address),
                      HexByte(p.errorCode).c_str());
        break;
      default:
        std::snprintf(buf, sizeof buf, "%u,Damaged,,", static_cast<unsigned>(p.address));
        break;
    }
    Out(std::string(buf) + "\n");
  }
  FlushOut();
  // Comes after the printing, so answers received before the port was lost are not withheld.
  if (r.outcome == TScanResult::PortLocked || PortLocked(host)) {
    ReportPortLocked(port);  // instead of the summary "Port locked"
    return kExitPortNotOpened;
  }
  Err("tq4-read: " + ScanSummary(r) + "\n");
  // One good answer is enough, even beside damaged ones. Answers without a good one give
  // kExitBadAnswer, and silence gives kExitTimeout.
  if (r.Found() > 0) {
    return kExitOk;
  }
  return r.answers.empty() ? kExitTimeout : kExitBadAnswer;
}

int RunFind(DeviceCommands& commands, ConsoleHost& host, TPort& port, const Options& o) {
  TFindRequest request;
  // The list starts from the configured rate and is used again for the plan text and the count in
  // the summary.
  request.rates = FindRates(port.Settings().BaudRate());
  request.first = o.first;
  if (o.waitMs) {
    request.wait = std::chrono::milliseconds(*o.waitMs);
  }
  Err("tq4-read: " + FindPlanText(request.rates, request.wait) + "\n");
  // On a terminal one line, rewritten as it goes; elsewhere a line a rate.
  const bool tty = isatty(2) != 0;
  request.OnStep = [tty](const TFindStep& step) {
    Err(tty ? "\r" + FindProgressText(step) + "\x1b[K"
            : "tq4-read: " + FindProgressText(step) + "\n");
  };
  // The step within a rate is shown on a terminal only; in a log file it would add a line for each
  // address.
  if (tty) {
    request.OnScanStep = [](std::int32_t baud, const TScanStep& step) {
      Err("\r" + std::to_string(baud) + " baud: " + ScanProgressText(step) + "\x1b[K");
    };
  }
  const TFindResult r = FindAdapters(commands, port, request);
  if (tty) {
    Err("\r\x1b[K");
  }
  std::vector<RosterSighting> seen;
  for (const TFound& f : r.found) {
    Out(FindLine(f) + "\n");
    if (f.probe.outcome == TProbe::Found) {
      // Takes the rate from the find itself, as the port's configured rate need not be the one
      // where this adapter answered.
      seen.emplace_back(f.probe.serial, f.probe.address, f.baud, port.Settings().PortName(),
                        f.probe.status, ReplyMs(f.probe.elapsed));
    }
  }
  FlushOut();
  NoteSeen(seen);
  if (r.outcome == TFindResult::PortLocked || PortLocked(host)) {
    ReportPortLocked(port);
    return kExitPortNotOpened;
  }
  Err("tq4-read: " + FindSummary(r, static_cast<int>(request.rates.size())) + "\n");
  if (r.Found() > 0) {
    return kExitOk;
  }
  return r.found.empty() ? kExitTimeout : kExitBadAnswer;
}

namespace {

// "Address: 5 (0x05)", or "Address: ?" when it was not read.
std::string AddressLine(std::uint16_t address) {
  // An address fits in a byte, so a value above 255 in the wider type means that none was read. An
  // address of 77 prints as "77 (0x4D)".
  if (address > 255) {
    return "Address: ?\n";
  }
  return "Address: " + std::to_string(address) + " (0x" +
         HexByte(static_cast<std::uint8_t>(address)) + ")\n";
}

}  // namespace

// SetNetAddr runs the exchange and calls back into the three handlers set here, so they must be in
// place before it. The two flags carry the handler's decision out, because SetNetAddr itself only
// learns that the step was cancelled.
int RunAddressChange(DeviceCommands& commands, ConsoleHost& host, TPort& port, const Options& o) {
  host.OnStatusText = [](int index, const std::string& text) {
    if (index == 2 && !text.empty()) {
      Out(PlainText(text) + "\n");
      FlushOut();
    }
  };
  bool refused = false;
  bool unopened = false;
  host.OnExecuteSetAddr = [&](std::uint16_t current) -> std::uint16_t {
    // A port that did not open: nothing more to try.
    unopened = current > 255 && PortLocked(host);
    if (o.readAddress || unopened) {
      return DeviceHost::kAddrCancelled;  // printed below, with the read's outcome
    }
    // Printed before the set is sent, so the old address is on record even if the set then fails.
    Out(AddressLine(current));
    FlushOut();
    if (!o.setAddress) {
      return DeviceHost::kAddrCancelled;
    }
    // The set command carries the old address; one the user named that the
    // device contradicts is a sign of the wrong device.
    if (current <= 255 && o.oldAddress && *o.oldAddress != current) {
      // With 5 read and 6 named, the set is dropped here. When nothing was read the check does not
      // apply, and the named address serves as the old one.
      Err("tq4-read: the device has address " + std::to_string(current) + ", not " +
          std::to_string(*o.oldAddress) + " as --old-address says; nothing was set.\n");
      refused = true;
    }
    return refused ? DeviceHost::kAddrCancelled : *o.setAddress;
  };
  // Consent, asked for sending 0xFF as the old address (only ever asked when
  // --old-address is missing or 0xFF) and for the new address 255: given by
  // naming the old address.
  host.OnConfirm = [&o](const std::string&) { return o.oldAddress.has_value(); };
  const TAddrChange c = commands.SetNetAddr(o.oldAddress);
  const bool portLocked = PortLocked(host);
  if (portLocked) {
    ReportPortLocked(port);
  }
  // Looked at before c.outcome, which does not hold the reason for this cancellation.
  if (refused) {
    return kExitSetRefused;
  }
  // The handler held back the address line for this case, so it is printed here.
  if (unopened) {
    Out(AddressLine(c.current));
    FlushOut();
    return kExitPortNotOpened;
  }
  if (o.readAddress) {
    if (c.current > 255) {
      Out(AddressLine(c.current));
      FlushOut();
      return portLocked ? kExitPortNotOpened : kExitTimeout;
    }
    // The reply's error code counts, as for a readout.
    if (c.readError != 0) {
      // Printed in place of the address line, even though an address did come back.
      Out(PlainText("Error:" + HexByte(c.readError) + ElapsedSuffix(c.readElapsed)) + "\n");
      FlushOut();
      return kExitDeviceError;
    }
    Out(AddressLine(c.current));
    FlushOut();
    return kExitOk;
  }
  switch (c.outcome) {
    case TAddrChange::Ok:
      return kExitOk;
    case TAddrChange::DeviceError:
      return kExitDeviceError;
    case TAddrChange::OldUnknown:
      Err("tq4-read: the device did not tell its address; nothing was set. Give "
          "--old-address OLD to set it anyway.\n");
      return kExitSetRefused;
    case TAddrChange::TargetInUse:
      return kExitTargetInUse;
    case TAddrChange::NotConfirmed:
      return kExitNotConfirmed;
    case TAddrChange::Unconfirmed:
      return kExitSetUnanswered;
    case TAddrChange::BroadcastRefused:
      Err("tq4-read: 255 is the broadcast address; nothing was set. Give "
          "--old-address OLD to set it anyway.\n");
      return kExitSetRefused;
    default:
      // Any outcome not listed counts as no reply, unless the port never opened.
      return portLocked ? kExitPortNotOpened : kExitTimeout;
  }
}

// The caller keeps `said`, so each log can have its own, and the path plays no part in the
// decision.
void ReportLogNotWritten(const std::string& path, bool notRegular, bool& said) {
  if (!said) {
    Err("tq4-read: cannot write the data log " + path + ": " +
        (notRegular ? "it is not a regular file"
                    : "it cannot be opened or written (missing folder, no access, disk full)") +
        "; its lines are dropped\n");
  }
  said = true;
}

}  // namespace tq4::read
