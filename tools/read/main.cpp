// tq4-read: the readout, the address change and the search for adapters of
// the window, without the window. Reads the settings file beside the
// executable or the one named by --config (never writes it, but for
// --find-bus --use), lets options override the line and the addresses, and
// prints what the window would show.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/AppState.h"
#include "app/SettingsLocation.h"
#include "app/rcfile.h"
#include "link/PortOpenFailure.h"
#include "platform/ExecutablePath.h"
#include "read/ReadCommands.h"
#include "read/ReadOptions.h"
#include "read/ReadOutput.h"

namespace {

using namespace tq4;
using namespace tq4::read;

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
  if (o.inventory && !o.scan && !o.find) {
    return WriteInventory(*o.inventory);  // from the roster alone: no port
  }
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

  if (o.findBus) {
    return RunFindBus(commands, port, o);  // on the ports allowed, not the configured one
  }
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
  if (o.commission) {
    code = RunCommission(commands, port, o);
  } else if (o.find) {
    code = RunFind(commands, host, port, o);
  } else if (o.scan) {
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
  if (o.inventory && (o.scan || o.find)) {
    const int written = WriteInventory(*o.inventory);
    code = code == kExitOk ? written : code;
  }
  return code;
}
