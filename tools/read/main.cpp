// tq4-read: the readout and the address change of the window, without the
// window. Reads the settings file beside the executable (never writes it),
// lets options override the line and the addresses, and prints what the
// window would show.
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/AppState.h"
#include "app/SettingsLocation.h"
#include "app/rcfile.h"
#include "link/ConsoleHost.h"
#include "link/DeviceCommands.h"
#include "platform/ExecutablePath.h"
#include "port/Port_new.h"
#include "port/SerialDeviceList.h"

namespace {

using namespace tq4;

// Exit codes; also listed in the help text.
constexpr int kExitOk = 0;
constexpr int kExitTimeout = 1;
constexpr int kExitDeviceError = 2;
constexpr int kExitBadAnswer = 3;
constexpr int kExitSetRefused = 4;
constexpr int kExitUsage = 64;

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

Line and addresses:
  --port NAME          serial port:
                       @PORTS@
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
  --csv                print one line per readout instead of the report:
                       time,outcome,serial,address,counter1..counter8,status,io_time
                       time is local ISO 8601; outcome is OK, Timeout,
                       PortLocked, Error:HH or BadAnswer; serial and status
                       in hexadecimal, address and counters in decimal,
                       io_time in seconds; fields that a failed readout does
                       not have stay empty. A header line comes first.

Network address (instead of a readout):
  --read-address       read and print the device's network address
  --set-address NEW    read the address, then set it to NEW (0..255). The set
                       command names the old address; when the read gets
                       no answer, nothing is set (exit status 4), since
                       the old address 0xFF could renumber every adapter
                       on the line
  --old-address OLD    with --set-address: the address the device has now.
                       Sent as the old address when the read gets no
                       answer; when the device answers with another
                       address, nothing is set (exit status 4)

  --help               show this text

Exit status: 0 when every readout (or the address command) succeeded;
otherwise that of the last failure: 1 time-out or port not opened,
2 error code from the device, 3 reply of the wrong length, 4 address not
set because the old address is unknown or differs from --old-address;
64 bad usage.
)";

struct Options {
  std::optional<std::string> port;
  std::optional<std::int32_t> baud;
  std::optional<std::uint8_t> adapter;
  std::optional<std::uint8_t> computer;
  long count = 1;
  std::optional<double> interval;
  bool csv = false;
  bool readAddress = false;
  std::optional<std::uint16_t> setAddress;
  std::optional<std::uint8_t> oldAddress;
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

int Usage(const std::string& message) {
  std::cerr << "tq4-read: " << message << "\nTry 'tq4-read --help'.\n";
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
      std::cout << help;
      return kExitOk;
    } else if (arg == "--list-ports") {
      const std::vector<std::string> ports = ListSerialDevices();
      for (const std::string& name : ports) {
        std::cout << name << "\n";
      }
      if (ports.empty()) {
        std::cerr << "tq4-read: no serial ports found\n";
      }
      return kExitOk;
    } else if (arg == "--csv") {
      o.csv = true;
    } else if (arg == "--read-address") {
      o.readAddress = true;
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
    } else if (arg == "--adapter" || arg == "--computer") {
      std::uint8_t b = 0;
      if (!value(v) || !ParseByte(v, b)) {
        return Usage(std::string(arg) + " needs an address 0..255");
      }
      (arg == "--adapter" ? o.adapter : o.computer) = b;
    } else if (arg == "--count") {
      if (!value(v) || !ParseInteger(v, n) || n < 1 || n > 1'000'000'000) {
        return Usage("--count needs a whole number of at least 1");
      }
      o.count = static_cast<long>(n);
    } else if (arg == "--interval") {
      double s = 0;
      const auto res = value(v) ? std::from_chars(v.data(), v.data() + v.size(), s)
                                : std::from_chars_result{nullptr, std::errc::invalid_argument};
      if (res.ec != std::errc() || res.ptr != v.data() + v.size() || !(s >= 0) ||
          s > kMaxInterval) {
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
  if ((o.readAddress || o.setAddress) && (o.csv || o.count != 1 || o.interval)) {
    return Usage("--csv, --count and --interval apply to readouts only");
  }
  return -1;
}

// Loads AppConfig from the settings file the window of the same folder uses
// (same place, same reader), but without writing the file back: a reader has
// no business changing it.
void LoadWindowSettings(const std::string& exePath) {
  SettingsPath = LocateSettings(exePath).SettingsFile;
  LoadSettings();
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
    std::cerr << "tq4-read: the stored Interval " << stored << " s is out of range; using "
              << static_cast<long>(kMaxInterval) << " s\n";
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
  std::string line = FormatIso8601(r.started) + ",";
  switch (r.outcome) {
    case TReadout::Ok: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "OK,%04X,%u", static_cast<unsigned>(r.serial),
                    static_cast<unsigned>(r.address));
      line += buf;
      for (const std::uint32_t c : r.counters) {
        line += "," + std::to_string(c);
      }
      std::snprintf(buf, sizeof buf, ",%04X,", static_cast<unsigned>(r.status));
      return line + buf + FormatFixed(r.elapsed, 3);
    }
    case TReadout::DeviceError:
      line += "Error:" + HexByte(r.errorCode);
      break;
    case TReadout::BadAnswer:
      line += "BadAnswer";
      break;
    default:
      return line + (portLocked ? "PortLocked" : "Timeout") + std::string(12, ',');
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

void ReportPortLocked(const TPort& port) {
  const TPortOpenError e = port.LastOpenError();
  std::cerr << "tq4-read: Port locked: "
            << (e.Message.empty() ? port.Settings().PortName() : e.Message) << "\n";
}

int RunReadouts(DeviceCommands& commands, ConsoleHost& host, TPort& port, const Options& o,
                double interval) {
  int result = kExitOk;
  if (o.csv) {
    std::cout << CsvHeader() << "\n" << std::flush;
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
    const TReadout r = commands.Readout();
    const bool portLocked = host.StatusText(1) == "Port locked";
    if (portLocked) {
      ReportPortLocked(port);
    }
    if (o.csv) {
      std::cout << CsvLine(r, portLocked) << "\n";
    } else {
      if (i > 0) {
        std::cout << "\n";
      }
      for (const std::string& line : host.Report()) {
        std::cout << line << "\n";
      }
    }
    std::cout << std::flush;
    if (r.outcome != TReadout::Ok) {
      result = ExitCodeOf(r);
    }
  }
  return result;
}

int RunAddressChange(DeviceCommands& commands, ConsoleHost& host, TPort& port, const Options& o) {
  host.OnStatusText = [](int index, const std::string& text) {
    if (index == 2 && !text.empty()) {
      std::cout << text << "\n" << std::flush;
    }
  };
  bool refused = false;
  host.OnExecuteSetAddr = [&](std::uint16_t current) -> std::uint16_t {
    if (current > 255) {
      std::cout << "Address: ?\n";
    } else {
      std::cout << "Address: " << current << " (0x" << HexByte(static_cast<std::uint8_t>(current))
                << ")\n";
    }
    std::cout << std::flush;
    if (!o.setAddress) {
      return DeviceHost::kAddrCancelled;
    }
    // The set command carries the old address; a wrong one (0xFF above all)
    // can renumber other adapters on the line, so only a known one is sent.
    if (current > 255 && !o.oldAddress) {
      std::cerr << "tq4-read: the device did not tell its address; nothing was set. Give "
                   "--old-address OLD to set it anyway.\n";
      refused = true;
    } else if (current <= 255 && o.oldAddress && *o.oldAddress != current) {
      std::cerr << "tq4-read: the device has address " << current << ", not "
                << static_cast<unsigned>(*o.oldAddress)
                << " as --old-address says; nothing was set.\n";
      refused = true;
    }
    return refused ? DeviceHost::kAddrCancelled : *o.setAddress;
  };
  const TAddrChange c = commands.SetNetAddr(o.oldAddress.value_or(0xFF));
  if (host.StatusText(1) == "Port locked") {
    ReportPortLocked(port);
  }
  if (refused) {
    return kExitSetRefused;
  }
  switch (c.outcome) {
    case TAddrChange::Cancelled:  // --read-address: done after the read
      return c.current <= 255 ? kExitOk : kExitTimeout;
    case TAddrChange::Ok:
      return kExitOk;
    case TAddrChange::DeviceError:
      return kExitDeviceError;
    default:
      return kExitTimeout;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const int code = ParseArguments(argc, argv, o); code >= 0) {
    return code;
  }

  // The settings as the window reads them, without the write-back.
  LoadWindowSettings(ProgramPath(argv[0]));
  if (o.port) {
    AppConfig.ComPort = *o.port;
  }
  if (o.baud) {
    AppConfig.BaudRate = *o.baud;
  }
  if (o.adapter) {
    AppConfig.AdapterAddr = *o.adapter;
  }
  if (o.computer) {
    AppConfig.ComputerAddr = *o.computer;
  }
  const double interval = o.interval ? *o.interval : StoredInterval(o.count > 1);

  ConsoleHost host;
  TPort port;
  port.Settings().SetPortName(AppConfig.ComPort);
  port.Settings().SetBaudRate(AppConfig.BaudRate);
  DeviceCommands commands(host, port, AppState);
  port.OnReceiveData = [&commands](const std::string& data) { commands.PortReceiveData(data); };

  const int code = o.readAddress || o.setAddress ? RunAddressChange(commands, host, port, o)
                                                 : RunReadouts(commands, host, port, o, interval);
  port.Close();
  return code;
}
