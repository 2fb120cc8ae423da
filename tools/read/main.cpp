// tq4-read: the readout, the address change and the search for adapters of
// the window, without the window. Reads the settings file beside the
// executable or the one named by --config (never writes it), lets options
// override the line and the addresses, and prints what the window would show.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/AppState.h"
#include "app/IniFile.h"
#include "app/SettingsLocation.h"
#include "app/rcfile.h"
#include "link/ConsoleHost.h"
#include "link/DeviceCommands.h"
#include "link/PortOpenFailure.h"
#include "platform/ExecutablePath.h"
#include "port/Port_new.h"
#include "port/SerialDeviceList.h"
#include "read/Calculation.h"

namespace {

using namespace tq4;

// Output goes through stdio: the program needs no more, and the stream and
// locale runtime of <iostream> would triple the size of the Windows program.
void Out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void Err(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }
void FlushOut() { std::fflush(stdout); }

// Exit codes; also listed in the help text.
constexpr int kExitOk = 0;
constexpr int kExitTimeout = 1;
constexpr int kExitDeviceError = 2;
constexpr int kExitBadAnswer = 3;
constexpr int kExitSetRefused = 4;
constexpr int kExitPortNotOpened = 5;
constexpr int kExitTargetInUse = 6;
constexpr int kExitNotConfirmed = 7;
constexpr int kExitSetUnanswered = 8;
constexpr int kExitUsage = 64;
constexpr int kExitConfigUnreadable = 66;
constexpr int kExitLogNotWritten = 74;

// The longest interval between readouts, in seconds, for --interval and for
// the stored Interval alike.
constexpr double kMaxInterval = 1e6;

constexpr const char* kHelp = R"(Usage: tq4-read [options]

Reads a TQ4 adapter on a serial line once, the way the Request button of
TQ4 Cfg lite does, and prints the report the window would show.

Settings come from the window's tq4_cfg.ini (ComPort, BaudRate, AdapterAddr,
ComputerAddr, Request/Interval): the one beside this program, or, when this
program is installed where the user cannot write, the one in
$XDG_CONFIG_HOME/tq4-cfg-lite (~/.config/tq4-cfg-lite). The file is never
written. Options override the settings for this run.

  --config FILE        read the settings from FILE instead; a FILE that is
                       missing or cannot be read (a folder, a device, a FIFO,
                       a file over 16 MB) ends the run before the port is
                       opened (exit status 66)

Line and addresses:
  --port NAME          serial port:
                       @PORTS@
                       Without it, a configured port that does not exist is
                       reported at once ("no such port", exit status 5)
  --list-ports         print the serial ports of this machine and exit
  --baud N             baud rate
  --adapter ADDR       adapter (device) address, 0..255, decimal or 0xHH
  --computer ADDR      computer address, 0..255, decimal or 0xHH

Readout:
  --count N            number of readouts (default 1)
  --interval S         seconds from the start of one readout to the start of
                       the next (default: Interval from the settings, to
                       one decimal place as the window takes it, and
                       at most 1000000); a readout that takes longer is
                       followed at once
  --timeout S          seconds to wait for each reply (default 5)
  --log FILE           append one data log line per readout to FILE, as the
                       window's data log does ("<date> <time>>  OK 0.05" or
                       "...>  Timeout"); a line that cannot be written is
                       said on stderr, the readouts go on, and the exit
                       status is 74 unless a readout failed
  --csv                print one line per readout instead of the report:
                       time,outcome,serial,address,counter1..counter8,status,io_time
                       time is local ISO 8601 with the UTC offset
                       (2026-12-16T10:15:30.000+01:00); outcome is OK,
                       Timeout, PortLocked, Error:HH or BadAnswer; serial and
                       status in hexadecimal, address and counters in
                       decimal, io_time in seconds; fields that a failed
                       readout does not have stay empty. A header line
                       comes first.
  --calc               also evaluate Expr1..Expr5 of the settings'
                       [Calculation] section for each answered readout, as
                       the window's evaluator does (X1..X8 the counters):
                       one line "NAME: VALUE UNIT" per channel after the
                       report (NAME and UNIT from [Monitor] ChannelN=
                       Name;unit;...; "Channel N" without), "-" where the
                       expression fails, which is said once on stderr with
                       the evaluator's message and position; with --csv,
                       the columns channel1..channel5 at the end
  The first report of a run has no "Interval:" line (there is no earlier
  readout to measure from).

Finding adapters (instead of a readout):
  --scan               send a readout to each address and print, at the end,
                       one line per address that answers:
                         Address 5 (0x05): SN=1234 Status=C081
                         Address 6 (0x06): Error:15
                         something answers at 7 but the reply is damaged
                       (the last: two adapters at one address, or a broken
                       reply). Each address is given the line time of its
                       request and 8 ms more for the first byte of a reply;
                       a reply is credited to the address it names whenever
                       it comes while the scan listens (until 250 ms after
                       the last address), and addresses where something
                       damaged, late or garbled was heard are asked again one
                       by one with a readout's time-out (5 s) before the
                       result is printed. With --csv: address,outcome,serial,
                       status
  --from A, --to B     the range to scan (default 0 to 254)
  --wait MS            give each address MS milliseconds (1..5000) after its
                       request for the first byte of a reply, for adapters
                       slower than 8 ms; a reply that starts later than 250
                       ms (or MS, when longer) may be missed when it garbles
                       with another

Network address (instead of a readout):
  --read-address       read and print the device's network address
  --set-address NEW    read the address, then set it to NEW (0..255). Before
                       the set, the address NEW must be silent (one readout
                       there, waiting a readout's 5 s); after it, the adapter
                       must answer at NEW with the serial number it had at
                       the old address, which is looked at also when the set
                       gets no reply. The set command names the old address;
                       when the read gets no answer, nothing is set (exit
                       status 4), since the old address 0xFF could renumber
                       every adapter on the line. 255, the broadcast address
                       that every adapter answers, cannot be checked for
                       being free: it is set only with --old-address
  --old-address OLD    with --set-address: the address the device has now.
                       Sent as the old address when the read gets no
                       answer (0xFF: send 0xFF, knowing that every adapter
                       that hears it may take NEW); when the device answers
                       with another address, nothing is set (exit status 4).
                       Also the consent to set the address 255

  --help               show this text
  --version            show the program's version

Exit status: 0 when every readout (or the address command, or the scan)
succeeded; otherwise that of the last failure:
  1   no reply (time-out); a scan where nothing answers
  2   error code from the device
  3   reply of the wrong length; a scan with only damaged or error answers
  4   address not set: the old address is unknown or differs from --old-address,
      or the new address is 255 without --old-address
  5   port not opened (no such port, busy, no permission)
  6   address not set: something answers at the new address already
  7   address set, but the adapter does not answer at the new address with
      its serial number
  8   no reply to the set, but the adapter answers at the new address with
      its serial number ("Set not confirmed, but SN=1234 answers at 6")
  64  bad usage
  66  the settings file cannot be read (nothing was sent)
  74  every readout succeeded, but data log lines could not be written
  A run stopped by SIGINT or SIGTERM removes its port lock file first and
  ends by that signal.
)";

struct Options {
  std::optional<std::string> port;
  std::optional<std::int32_t> baud;
  std::optional<std::uint8_t> adapter;
  std::optional<std::uint8_t> computer;
  long count = 1;
  std::optional<double> interval;
  bool csv = false;
  bool calc = false;
  bool readAddress = false;
  std::optional<std::uint16_t> setAddress;
  std::optional<std::uint8_t> oldAddress;
  std::optional<std::string> config;
  std::optional<double> timeout;
  std::optional<std::string> log;
  bool scan = false;
  std::optional<std::uint8_t> from;
  std::optional<std::uint8_t> to;
  std::optional<long> waitMs;
};

bool ParseInteger(std::string_view text, long long& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) {
    return false;
  }
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

bool ParseByte(std::string_view text, std::uint8_t& value) {
  long long v = 0;
  if (!ParseInteger(text, v) || v < 0 || v > 255) {
    return false;
  }
  value = static_cast<std::uint8_t>(v);
  return true;
}

// A number of seconds, the whole text.
bool ParseSeconds(std::string_view text, double& value) {
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

int Usage(const std::string& message) {
  Err("tq4-read: " + message + "\nTry 'tq4-read --help'.\n");
  return kExitUsage;
}

// Fills `o` from the arguments; returns -1 to go on, or an exit code.
int ParseArguments(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view& out) {
      if (i + 1 >= argc) {
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string_view v;
    long long n = 0;
    if (arg == "--help" || arg == "-h") {
      std::string help = kHelp;
      help.replace(help.find("@PORTS@"), 7, SerialPortNameHelp());
      Out(help);
      return kExitOk;
    } else if (arg == "--version") {
      Out("tq4-read " TQ4_VERSION "\n");
      return kExitOk;
    } else if (arg == "--list-ports") {
      const std::vector<std::string> ports = ListSerialDevices();
      for (const std::string& name : ports) {
        Out(name + "\n");
      }
      if (ports.empty()) {
        Err("tq4-read: no serial ports found\n");
      }
      return kExitOk;
    } else if (arg == "--csv") {
      o.csv = true;
    } else if (arg == "--calc") {
      o.calc = true;
    } else if (arg == "--read-address") {
      o.readAddress = true;
    } else if (arg == "--scan") {
      o.scan = true;
    } else if (arg == "--config" || arg == "--log") {
      if (!value(v) || v.empty()) {
        return Usage(std::string(arg) + " needs a file name");
      }
      (arg == "--config" ? o.config : o.log) = std::string(v);
    } else if (arg == "--timeout") {
      double s = 0;
      if (!value(v) || !ParseSeconds(v, s) || !(s >= 0.001) || s > 3600) {
        return Usage("--timeout needs a number of seconds (at least 0.001, at most 3600)");
      }
      o.timeout = s;
    } else if (arg == "--port") {
      if (!value(v) || v.empty()) {
        return Usage("--port needs a port name");
      }
      o.port = std::string(v);
    } else if (arg == "--baud") {
      if (!value(v) || !ParseInteger(v, n) || n <= 0 || n > 0x7FFFFFFF) {
        return Usage("--baud needs a positive whole number");
      }
      o.baud = static_cast<std::int32_t>(n);
    } else if (arg == "--adapter" || arg == "--computer" || arg == "--from" || arg == "--to") {
      std::uint8_t b = 0;
      if (!value(v) || !ParseByte(v, b)) {
        return Usage(std::string(arg) + " needs an address 0..255");
      }
      (arg == "--adapter"    ? o.adapter
       : arg == "--computer" ? o.computer
       : arg == "--from"     ? o.from
                             : o.to) = b;
    } else if (arg == "--wait") {
      if (!value(v) || !ParseInteger(v, n) || n < 1 || n > 5000) {
        return Usage("--wait needs a number of milliseconds (1 to 5000)");
      }
      o.waitMs = static_cast<long>(n);
    } else if (arg == "--count") {
      if (!value(v) || !ParseInteger(v, n) || n < 1 || n > 1'000'000'000) {
        return Usage("--count needs a whole number of at least 1");
      }
      o.count = static_cast<long>(n);
    } else if (arg == "--interval") {
      double s = 0;
      if (!value(v) || !ParseSeconds(v, s) || !(s >= 0) || s > kMaxInterval) {
        return Usage("--interval needs a number of seconds (0 to 1000000)");
      }
      o.interval = s;
    } else if (arg == "--set-address" || arg == "--old-address") {
      std::uint8_t b = 0;
      if (!value(v) || !ParseByte(v, b)) {
        return Usage(std::string(arg) + " needs an address 0..255");
      }
      if (arg == "--set-address") {
        o.setAddress = b;
      } else {
        o.oldAddress = b;
      }
    } else {
      return Usage("unknown option '" + std::string(arg) + "'");
    }
  }
  if (o.readAddress && o.setAddress) {
    return Usage("--read-address and --set-address exclude each other");
  }
  if (o.oldAddress && !o.setAddress) {
    return Usage("--old-address goes with --set-address");
  }
  if ((o.readAddress || o.setAddress) && o.scan) {
    return Usage("--scan and the address commands exclude each other");
  }
  if ((o.readAddress || o.setAddress || o.scan) && o.calc) {
    return Usage("--calc applies to readouts only");
  }
  if ((o.readAddress || o.setAddress) &&
      (o.csv || o.count != 1 || o.interval || o.timeout || o.log)) {
    return Usage("--csv, --count, --interval, --timeout and --log apply to readouts only");
  }
  if (o.scan && (o.count != 1 || o.interval || o.timeout || o.log)) {
    return Usage("--count, --interval, --timeout and --log apply to readouts only");
  }
  if ((o.from || o.to || o.waitMs) && !o.scan) {
    return Usage("--from, --to and --wait go with --scan");
  }
  if (o.from.value_or(0) > o.to.value_or(254)) {
    return Usage("--from must not be above --to");
  }
  return -1;
}

// Why the settings file `path` could not be read, for the message.
std::string UnreadableReason(const std::string& path, FileRead read) {
  if (read == FileRead::Missing) {
    return "no such file";
  }
#ifdef _WIN32
  struct _stat64 st {};
  const int got = _stat64(path.c_str(), &st);
#else
  struct stat st {};
  const int got = ::stat(path.c_str(), &st);
#endif
  if (got != 0) {
    return std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    return "it is a folder";
  }
  if (!S_ISREG(st.st_mode)) {
    return "it is not a regular file";
  }
  if (static_cast<unsigned long long>(st.st_size) > kMaxSettingsBytes) {
    return "it is larger than " + std::to_string(kMaxSettingsBytes >> 20) + " MB";
  }
  return "it cannot be read (no permission, or a read error)";
}

// Loads AppConfig from the settings file the window of the same folder uses
// (same place, same reader), but without writing the file back: a reader has
// no business changing it. A missing file gives the defaults, as in the
// window; one that is there but cannot be read is an error, like --config.
bool LoadWindowSettings(const std::string& exePath) {
  SettingsPath = LocateSettings(exePath).SettingsFile;
  const FileRead read = LoadSettings();
  if (read != FileRead::Failed) {
    return true;
  }
  Err("tq4-read: cannot read the settings file " + SettingsPath + ": " +
      UnreadableReason(SettingsPath, read) + "\n");
  return false;
}

// Loads AppConfig from `path` (--config), without writing it, through the
// settings file's own reader: a regular file of limited size, opened without
// waiting. A file that is missing or cannot be read is an error: reading
// defaults instead would talk to another port or adapter than the user named.
bool LoadSettingsFile(const std::string& path) {
  SettingsPath = path;
  const FileRead read = LoadSettings();
  if (read == FileRead::Ok) {
    return true;
  }
  Err("tq4-read: cannot read the settings file " + path + ": " + UnreadableReason(path, read) +
      "\n");
  return false;
}

// The interval at which the window polls: the stored Interval's absolute
// value rounded to one decimal place. A value beyond kMaxInterval (or not a
// number) is bounded to it, as --interval is; `warn` says so on stderr.
double StoredInterval(bool warn) {
  const double stored = static_cast<double>(AppConfig.Interval);
  const double interval = std::fabs(std::round(stored * 10) / 10);
  if (interval <= kMaxInterval) {
    return interval;
  }
  if (warn) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "tq4-read: the stored Interval %g s is out of range; using %ld s\n", stored,
                  static_cast<long>(kMaxInterval));
    Err(text);
  }
  return kMaxInterval;
}

// The full path of the running program, or argv[0] when the system cannot tell.
std::string ProgramPath(const char* argv0) {
  std::string path = ExecutablePath();
  return path.empty() ? std::string(argv0) : path;
}

std::string CsvHeader() {
  std::string h = "time,outcome,serial,address";
  for (int k = 1; k <= 8; ++k) {
    h += ",counter" + std::to_string(k);
  }
  return h + ",status,io_time";
}

std::string CsvLine(const TReadout& r, bool portLocked) {
  std::string line = FormatIso8601(TLocalDateTime{r.started, r.startedUtcOffset}) + "," +
                     CsvOutcomeWord(r.outcome, r.errorCode, portLocked);
  switch (r.outcome) {
    case TReadout::Ok: {
      char buf[32];
      std::snprintf(buf, sizeof buf, ",%04X,%u", static_cast<unsigned>(r.serial),
                    static_cast<unsigned>(r.address));
      line += buf;
      for (const std::uint32_t c : r.counters) {
        line += "," + std::to_string(c);
      }
      std::snprintf(buf, sizeof buf, ",%04X,", static_cast<unsigned>(r.status));
      return line + buf + FormatFixed(r.elapsed, 3);
    }
    case TReadout::DeviceError:
    case TReadout::BadAnswer:
      break;
    default:
      return line + std::string(12, ',');
  }
  return line + std::string(12, ',') + FormatFixed(r.elapsed, 3);
}

int ExitCodeOf(const TReadout& r) {
  switch (r.outcome) {
    case TReadout::Ok:
      return kExitOk;
    case TReadout::DeviceError:
      return kExitDeviceError;
    case TReadout::BadAnswer:
      return kExitBadAnswer;
    default:
      return kExitTimeout;
  }
}

bool PortLocked(const ConsoleHost& host) { return host.StatusText(1) == "Port locked"; }

// Says on stderr why the port did not open ("no such port: /dev/ttyUSB7"),
// once while the reason stays the same: a run of readouts on a port that is
// away does not repeat it for each.
void ReportPortLocked(const TPort& port) {
  static std::string said;
  const std::string text =
      "tq4-read: " + PortOpenFailureText(port.LastOpenError(), port.Settings().PortName()) + "\n";
  if (text != said) {
    Err(text);
  }
  said = text;
}

// The calculated channels of --calc: the CSV columns and the report lines.
struct Channels {
  std::unique_ptr<Calculator> calculator;
  ChannelInfos infos;

  std::string CsvHeader() const {
    std::string h;
    for (std::size_t k = 1; calculator && k <= kChannelCount; ++k) {
      h += ",channel" + std::to_string(k);
    }
    return h;
  }
  // Evaluates an answered readout; nothing without --calc.
  ChannelValues Evaluate(const TReadout& r) const {
    if (!calculator || r.outcome != TReadout::Ok) {
      return {};
    }
    return calculator->Evaluate(r.counters, {});
  }
  std::string CsvFields(const ChannelValues& values) const {
    std::string fields;
    for (std::size_t k = 0; calculator && k < kChannelCount; ++k) {
      fields += "," + (values[k] ? FormatChannelValue(*values[k]) : std::string());
    }
    return fields;
  }
  void PrintReport(const TReadout& r, const ChannelValues& values) const {
    for (std::size_t k = 0; calculator && r.outcome == TReadout::Ok && k < kChannelCount; ++k) {
      if (calculator->Defined(k)) {
        const ChannelInfo& c = infos[k];
        Out(c.name + ": " +
            (values[k]
                 ? FormatChannelValue(*values[k]) + (c.unit.empty() ? std::string() : " " + c.unit)
                 : std::string("-")) +
            "\n");
      }
    }
  }
};

// The channels of the settings just loaded; false when a ChannelN key is bad.
bool LoadChannels(Channels& channels) {
  std::string text;
  (void)ReadWholeFile(SettingsPath, text);
  std::string error;
  if (!ReadChannelInfos(IniFile(text), channels.infos, error)) {
    Err("tq4-read: " + SettingsPath + ": " + error + "\n");
    return false;
  }
  channels.calculator = std::make_unique<Calculator>(
      std::array<std::string, kChannelCount>{AppConfig.Expr1, AppConfig.Expr2, AppConfig.Expr3,
                                             AppConfig.Expr4, AppConfig.Expr5},
      false);
  channels.calculator->OnError = [](const std::string& text) { Err("tq4-read: " + text + "\n"); };
  return true;
}

int RunReadouts(DeviceCommands& commands, ConsoleHost& host, TPort& port, const Options& o,
                double interval, const Channels& channels) {
  int result = kExitOk;
  if (o.csv) {
    Out(CsvHeader() + channels.CsvHeader() + "\n");
    FlushOut();
  }
  auto next = std::chrono::steady_clock::now();
  for (long i = 0; i < o.count; ++i) {
    if (i > 0) {
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(interval));
      std::this_thread::sleep_until(next);  // a no-op when the readout overran
      next = std::max(next, std::chrono::steady_clock::now());
    }
    host.SetStatusText(1, "");
    // The first readout of a run has nothing to measure its interval from.
    const bool first = AppState.LastRequestTime == 0;
    const TReadout r = commands.Readout();
    const bool portLocked = PortLocked(host);
    if (portLocked) {
      ReportPortLocked(port);
    }
    const ChannelValues values = channels.Evaluate(r);
    if (o.csv) {
      Out(CsvLine(r, portLocked) + channels.CsvFields(values) + "\n");
    } else if (!portLocked) {  // the reason is on stderr: no report to show
      if (i > 0) {
        Out("\n");
      }
      for (const std::string& line : host.Report()) {
        if (!(first && line.rfind("Interval: ", 0) == 0)) {
          Out(PlainText(line) + "\n");
        }
      }
      channels.PrintReport(r, values);
    }
    FlushOut();
    if (r.outcome != TReadout::Ok) {
      result = portLocked ? kExitPortNotOpened : ExitCodeOf(r);
    }
  }
  return result;
}

int RunScan(DeviceCommands& commands, ConsoleHost& host, TPort& port, const Options& o) {
  TScanRequest request;
  request.from = o.from.value_or(0);
  request.to = o.to.value_or(254);
  if (o.waitMs) {
    request.wait = std::chrono::milliseconds(*o.waitMs);
  }
  const bool progress = isatty(2) != 0;
  request.OnStep = [&](const TScanStep& step) {
    if (progress) {
      Err("\r" + ScanProgressText(step) + "\x1b[K");
    }
  };
  const TScanResult r = commands.ScanAdapters(request);
  if (progress) {
    Err("\r\x1b[K");
  }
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
        std::snprintf(buf, sizeof buf, "%u,OK,%04X,%04X", static_cast<unsigned>(p.address),
                      static_cast<unsigned>(p.serial), static_cast<unsigned>(p.status));
        break;
      case TProbe::DeviceError:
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
  if (r.outcome == TScanResult::PortLocked || PortLocked(host)) {
    ReportPortLocked(port);  // instead of the summary "Port locked"
    return kExitPortNotOpened;
  }
  Err("tq4-read: " + ScanSummary(r) + "\n");
  if (r.Found() > 0) {
    return kExitOk;
  }
  return r.answers.empty() ? kExitTimeout : kExitBadAnswer;
}

// "Address: 5 (0x05)", or "Address: ?" when it was not read.
std::string AddressLine(std::uint16_t address) {
  if (address > 255) {
    return "Address: ?\n";
  }
  return "Address: " + std::to_string(address) + " (0x" +
         HexByte(static_cast<std::uint8_t>(address)) + ")\n";
}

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
    Out(AddressLine(current));
    FlushOut();
    if (!o.setAddress) {
      return DeviceHost::kAddrCancelled;
    }
    // The set command carries the old address; one the user named that the
    // device contradicts is a sign of the wrong device.
    if (current <= 255 && o.oldAddress && *o.oldAddress != current) {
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
  if (refused) {
    return kExitSetRefused;
  }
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
      return portLocked ? kExitPortNotOpened : kExitTimeout;
  }
}

// Says once on stderr that the data log could not be written; `said`
// records that it has been said.
void ReportLogNotWritten(const std::string& path, bool notRegular, bool& said) {
  if (!said) {
    Err("tq4-read: cannot write the data log " + path + ": " +
        (notRegular ? "it is not a regular file"
                    : "it cannot be opened or written (missing folder, no access, disk full)") +
        "; its lines are dropped\n");
  }
  said = true;
}

// SIGINT and SIGTERM (Ctrl+C, kill) in the middle of a readout or a scan:
// the port's lock file is removed, then the signal ends the program as it
// would have without the handler, so the caller sees how it ended.
void RemovePortLockAndStop(int signal) {
  RemoveHeldPortLocks();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void RemovePortLockOnSignals() {
  std::signal(SIGINT, RemovePortLockAndStop);
  std::signal(SIGTERM, RemovePortLockAndStop);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const int code = ParseArguments(argc, argv, o); code >= 0) {
    return code;
  }

  // The settings as the window reads them, without the write-back.
  if (!(o.config ? LoadSettingsFile(*o.config) : LoadWindowSettings(ProgramPath(argv[0])))) {
    return kExitConfigUnreadable;
  }
  if (o.port) {
    AppConfig.ComPort = *o.port;
  }
  if (o.baud) {
    AppConfig.BaudRate = *o.baud;
  }
  if (AppConfig.BaudRate <= 0) {
    return Usage(SettingsPath + ": [LINK] BaudRate=" + std::to_string(AppConfig.BaudRate) +
                 ": the baud rate must be above 0 (or give --baud)");
  }
  if (o.adapter) {
    AppConfig.AdapterAddr = *o.adapter;
  }
  if (o.computer) {
    AppConfig.ComputerAddr = *o.computer;
  }
  const double interval = o.interval ? *o.interval : StoredInterval(o.count > 1);
  Channels channels;
  if (o.calc && !LoadChannels(channels)) {
    return kExitUsage;
  }

  ConsoleHost host;
  TPort port;
  port.Settings().SetPortName(AppConfig.ComPort);
  port.Settings().SetBaudRate(AppConfig.BaudRate);
  DeviceCommands commands(host, port, AppState);
  port.OnReceiveData = [&commands](const std::string& data) { commands.PortReceiveData(data); };
  if (o.timeout) {
    commands.ReadoutTimeout = *o.timeout;
  }
  bool logNotWritten = false;
  if (o.log) {
    AppConfig.LogFile = *o.log;
    host.SetDataLogChecked(true);
    host.OnDataLogNotWritten = [&logNotWritten](const std::string& path, bool notRegular) {
      ReportLogNotWritten(path, notRegular, logNotWritten);
    };
  }
  RemovePortLockOnSignals();

  // The configured port: one that is not there is said at once.
  if (!o.port) {
    port.Open();
    if (AppConfig.ComPort.empty()) {
      Err("tq4-read: no such port: (no ComPort in the settings)\n");
      return kExitPortNotOpened;
    }
    if (!port.Active() && ClassifyOpenFailure(port.LastOpenError(), AppConfig.ComPort).kind ==
                              TOpenFailureKind::NoSuchPort) {
      ReportPortLocked(port);
      return kExitPortNotOpened;
    }
  }

  int code = kExitOk;
  if (o.scan) {
    code = RunScan(commands, host, port, o);
  } else if (o.readAddress || o.setAddress) {
    code = RunAddressChange(commands, host, port, o);
  } else {
    code = RunReadouts(commands, host, port, o, interval, channels);
    if (code == kExitOk && logNotWritten) {
      code = kExitLogNotWritten;
    }
  }
  port.Close();
  return code;
}
