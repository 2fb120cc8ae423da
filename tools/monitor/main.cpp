// tq4-monitor: polls every adapter of one serial line in rounds, without a
// window, and hands each readout to Prometheus (/metrics), MQTT and daily CSV
// files. Runs in the foreground until SIGTERM or SIGINT; meant to run as a
// systemd service (tq4-monitor@.service) as well as by hand.
#include <prometheus/registry.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/IniFile.h"
#include "app/Roster.h"
#include "app/SettingsLocation.h"
#include "app/rcfile.h"
#include "monitor/CsvDayLog.h"
#include "monitor/HaDiscovery.h"
#include "monitor/HaSensorRules.h"
#include "monitor/MetricsServer.h"
#include "monitor/Monitor.h"
#include "monitor/MonitorOptions.h"
#include "monitor/MqttPublisher.h"
#include "monitor/PromMetrics.h"
#include "monitor/StateFile.h"
#include "monitor/WebConfig.h"
#include "platform/Cp1251.h"
#include "platform/ExecutablePath.h"

namespace {

using namespace tq4;
using namespace tq4::monitor;

constexpr int kExitOk = 0;
constexpr int kExitStartFailed = 1;
constexpr int kExitUsage = 64;

constexpr const char* kHelp = R"(Usage: tq4-monitor [options] --adapters 3,7,9|scan

Polls TQ4 adapters on one serial line in rounds, without a window, and serves
what they count to Prometheus (pull, /metrics), to an MQTT broker (retained
JSON per adapter) and to one CSV file per day. Runs until SIGTERM or SIGINT
(Ctrl-C), which stop it within a second. Linux only.

Settings come from the window's tq4_cfg.ini as for tq4-read (ComPort,
BaudRate, ComputerAddr, Request/Interval), or from the file named by
--config; its [Monitor] section may hold Adapters=, Timeout=, Listen=,
Mqtt=, CsvDir=, MqttCredentials=, MqttCaFile=, MqttCert=, MqttKey=,
Discovery= and StateDir= with the values of the options below, and
Channel1= .. Channel5= and Counter1= .. Counter8= (see "Calculated
channels"). The file is never written. Options win over the file. An
option's value follows it or an "=" (--port /dev/ttyUSB0,
--port=/dev/ttyUSB0, -p/dev/ttyUSB0); "--" ends the options.

  --config FILE        read the settings from FILE (the service's
                       /etc/tq4-monitor/NAME.ini)
  -p, --port P         serial port, e.g. /dev/ttyUSB0
  -b, --baud B         baud rate
  -a, --adapters LIST  addresses to poll, 0..254, decimal or 0xHH, separated
                       by commas; or "scan": ask every address once at start
                       and poll those that answer, then ask the others in
                       turn between rounds (one every 0.25 s at 19200 baud
                       and above), so that an adapter connected later is
                       found within about a minute (7 at 1200 baud). ADDR@S
                       gives an adapter an interval of its own: "3,7@60"
                       reads 3 every round and 7 in the first round at least
                       60 s after its last readout began ("scan,7@60" with
                       a scan)
  --interval S         seconds from the start of one round to the start of
                       the next (default: Interval from the settings, to one
                       decimal place, at most 1000000); 0 polls back to back.
                       A round that takes longer is followed at once and
                       counted (tq4_round_overruns_total)
  --timeout S          seconds to wait for each reply (default 1, longer below
                       9600 baud: twice a reply's line time)
  --listen HOST:PORT   serve Prometheus metrics at http://HOST:PORT/metrics
                       (and a page linking them at /); HOST an IPv4 address
                       or localhost, e.g. 127.0.0.1:10474 (10474 is the port
                       suggested for tq4-monitor). Off unless given. Only
                       0.0.0.0:10474 lets other machines scrape: it shows
                       every adapter's serial, counters and status, without
                       a password, to anyone who can reach this machine
                       unless --web-config asks for one
  --web-config FILE    serve the metrics over HTTPS and/or with a password, as
                       FILE says in the Prometheus exporters' web
                       configuration format: tls_server_config with
                       cert_file and key_file (PEM, the key without a pass
                       phrase; min_version TLS12 or TLS13), basic_auth_users
                       with NAME: BCRYPT-HASH (htpasswd -nBC 10 NAME). Any
                       other key is refused. Read at start
  --mqtt mqtt://HOST[:PORT]/PREFIX
                       publish to an MQTT broker (port 1883 by default;
                       mqtts://HOST[:PORT]/PREFIX for TLS, port 8883 by
                       default): retained PREFIX/<serial>/state (JSON: time,
                       port, address, serial, counters, totals, status,
                       io_time, channels) after each answered readout,
                       PREFIX/<serial>/availability online/offline, and
                       PREFIX/monitor/<host>_<line>/availability for the
                       monitor itself (its last will: offline; one per
                       monitor, host and port in letters, digits and _;
                       the start says it). A departed adapter's retained
                       state is removed. A second adapter with a serial already
                       seen uses PREFIX/<serial>-<address>/. PREFIX (and
                       that of --discovery) must be UTF-8 without control
                       characters, +, # or NUL, and may not begin with $
                       ($SYS/ is the broker's). A password over mqtt:// to
                       another machine is warned about: it goes in clear
  --mqtt-cafile FILE   with mqtts://: trust the CA certificates in FILE (PEM)
                       instead of the system's CA store. The broker's
                       certificate must name the host of the URL
  --mqtt-cert FILE, --mqtt-key FILE
                       with mqtts://: the client certificate and its key
                       (PEM, the key without a pass phrase)
  --discovery PREFIX   Home Assistant MQTT discovery (off by default): one
                       retained device message per adapter at
                       PREFIX/device/tq4_<serial>/config (PREFIX is normally
                       homeassistant), sent again when PREFIX/status says
                       online and removed when the adapter's serial leaves
                       its address; with the monitor's version as origin,
                       and expire_after (3 intervals) for an adapter with
                       an interval of its own
  --mqtt-credentials FILE
                       MQTT user and password from FILE, lines username=NAME
                       and password=SECRET (also the environment variable
                       TQ4_MQTT_CREDENTIALS); never on the command line
  --csv-dir DIR        append one line per readout to DIR/tq4-YYYY-MM-DD.csv
                       (local date; header line first):
                       time,port,address,outcome,serial,counter1..counter8,
                       total1..total8,status,io_time,channel1..channel5
                       with the outcome words of tq4-read --csv (OK,
                       Timeout, PortLocked, Error:HH, BadAnswer) and its
                       columns in the same order; serial and status as
                       0x1E05, which a spreadsheet keeps as text
  --state-dir DIR      keep the totals across restarts in
                       DIR/tq4-state-<port>.txt, written after each round
                       whose totals changed and before they are published,
                       so that no published total goes back after a crash;
                       a missing or damaged file, or a symbolic link there,
                       is said, set aside as .unusable, and the totals start
                       fresh. DIR must belong to the monitor's user or root
                       and be writable by no one else (unless sticky).
                       Without it the totals are kept in
                       $XDG_STATE_HOME/tq4-monitor (~/.local/state/tq4-monitor)
  --no-state           keep no totals across restarts and write no state
                       file (a run that must leave nothing behind)
  -h, --help           show this text
  -V, --version        show the program's version

An adapter that does not answer is tried again after 1, 2, 4 ... s (at most
60 s) while the others go on; a port that cannot be opened is tried again
after 1, 2, 4 ... s (at most 30 s). Counters are 32-bit; the totals are 64-bit:
a drop counts as a wrap past 2^32 when the increment it implies is at most 4
times what the counter's recent rate explains (and at most 2^28), any other
drop as a reset (the total goes on from the new value). A rise of more than
2^28 that the rate does not explain, or a drop to above 2^28 that is no wrap,
is counted only when the next readout goes on from it; else it was a glitch
and adds nothing. A new serial number at an address starts new totals,
unless it replaces the adapter the roster had there (see Roster).

Calculated channels: Expr1..Expr5 of the settings' [Calculation] section
(only those the file holds; a file without them has no channels) are
evaluated after each answered readout, as the window's evaluator does,
with X1..X8 the raw counters and T1..T8 the totals. The values go to
tq4_channel_value{channel="1".."5"}, to "channels" in the MQTT state (null
where an expression fails) and to the CSV columns channel1..channel5. An
expression that fails is said once, with the evaluator's message and the
position. [Monitor] ChannelN=Name;unit;device_class;state_class names a
channel for Home Assistant, and for Prometheus in the labels name and unit
(Channel1=Energy;kWh;energy;total_increasing). It is checked at start
against Home Assistant's sensor rules: a unit that its device_class does not
take (m3 for water: Home Assistant takes m³) or a device_class it does not
know stops the start with status 64, naming the key and the units the class
takes; a state_class unlikely for the class is warned about. [Monitor]
CounterN=Name;unit;device_class;state_class;scale describes counter N for
Home Assistant, its total divided by the scale (pulses per unit), so that
Counter1=Energy;kWh;energy;total_increasing;1000 is a meter for the Energy
dashboard; counters not described are disabled by default there.

Roster: tq4_roster.ini beside the settings file (as tq4-read keeps it) is
read at start and again when it changes. An adapter's Label there names its
Home Assistant device (its Location is the device's suggested_area; the ids
stay the serial's) and is the label "label" on its Prometheus series
(tq4_up{...,label="Boiler room"}). The adapters that answer are noted in it
(address, rate, port, last seen, status word, reply time) when first seen at
an address in a run and once an hour; not with --no-state. A serial new to the roster (or
seen only there, first after the other one was last seen), answering at an
address of the port where the roster had another adapter (not replaced yet,
not answering elsewhere on the line), replaces it: "this replaces SN=1234" is
said, the label, location and note go over in the roster (Replaces=,
ReplacedBy=), the old totals are closed and the new adapter's go on from them
with a reset counted, and Home Assistant keeps the one device (the ids of the
first serial of the chain), whose totals never go back.

As a service (Debian package): tq4-monitor@NAME.service runs
"tq4-monitor --config /etc/tq4-monitor/NAME.ini" as a user of its own in the
group dialout (an example file is in /usr/share/doc/tq4-cfg-lite-tools/examples).
It is not enabled on install: systemctl enable --now tq4-monitor@NAME. Its
CSV files may go below /var/lib/tq4-monitor/NAME. Give the MQTT credentials
file as a systemd credential (systemctl edit tq4-monitor@NAME):
  [Service]
  LoadCredential=mqtt:/etc/tq4-monitor/NAME.mqtt
  Environment=TQ4_MQTT_CREDENTIALS=%d/mqtt

Exit status: 0 after SIGTERM or SIGINT; 1 when a part cannot be started (the
metrics address is taken, the CSV or state directory cannot be written,
the MQTT credentials cannot be read); 64 bad usage (an unknown option, the
closest one named; a value missing or out of range), an unreadable --config
file, a --web-config file that cannot be read or holds a key not taken, or
a state directory that others may write into.
)";

std::mutex gLogMutex;

// One line of the service log, in UTF-8 (a port name of the settings may
// be code page 1251).
void Log(const std::string& text) {
  const std::lock_guard<std::mutex> lock(gLogMutex);
  std::cerr << "tq4-monitor: " << SettingsUtf8(text) << std::endl;
}

int Usage(const std::string& message) {
  std::cerr << "tq4-monitor: " << message << "\nTry 'tq4-monitor --help'.\n";
  return kExitUsage;
}

// A state file under the name earlier versions gave takes the new name when
// it holds this port's totals (a file another port's monitor shared stays).
void TakeOverLegacyStateFile(const std::string& dir, const std::string& port) {
  const std::string path = StateFilePath(dir, port);
  const std::string legacy = LegacyStateFilePath(dir, port);
  StoredState kept;
  std::string why;
  struct stat st {};
  if (legacy != path && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT &&
      LoadState(legacy, port, kept, why) == StateLoad::Loaded &&
      std::rename(legacy.c_str(), path.c_str()) == 0) {
    Log("the state file " + legacy + " is now " + path);
  }
}

// Makes `dir` and the folders above it that are missing, each readable by its
// owner only (0700), as XDG folders are made.
bool MakePrivateDirs(const std::string& dir, std::string& why) {
  std::filesystem::path sofar;
  for (const auto& part : std::filesystem::path(dir)) {
    sofar /= part;
    if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) {
      why = std::string(": ") + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// The window's interval: the stored value's size rounded to one decimal place,
// bounded as --interval is.
double SettingsInterval() {
  const double stored = std::fabs(static_cast<double>(AppConfig.Interval));
  const double rounded = std::round(stored * 10) / 10;
  return rounded <= kMaxInterval ? rounded : kMaxInterval;
}

std::string Seconds(double s) {
  std::ostringstream out;
  out << s << " s";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine cl = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (cl.action == CommandLine::Action::Help) {
    std::cout << kHelp;
    return kExitOk;
  }
  if (cl.action == CommandLine::Action::Version) {
    std::cout << cl.error << "\n";
    return kExitOk;
  }
  if (cl.action == CommandLine::Action::Usage) {
    return Usage(cl.error);
  }
  MonitorOptions o = cl.options;

  // The settings file, read as tq4-read reads it, never written.
  if (o.config) {
    std::string probe;
    if (const FileRead read = ReadWholeFile(*o.config, probe); read != FileRead::Ok) {
      std::cerr << "tq4-monitor: cannot read the settings file " << *o.config << ": "
                << (read == FileRead::Missing ? "no such file"
                                              : "it is a folder, a device, a FIFO, larger than "
                                                "16 MB or not readable")
                << "\n";
      return kExitUsage;
    }
    SettingsPath = *o.config;
  } else {
    const std::string exe = ExecutablePath();
    SettingsPath = LocateSettings(exe.empty() ? std::string(argv[0]) : exe).SettingsFile;
  }
  LoadSettings();
  const bool credentialsGiven = o.mqttCredentials.has_value();
  {
    std::string text;
    (void)ReadWholeFile(SettingsPath, text);
    std::string error;
    if (!ApplyMonitorSection(IniFile(text), o, error)) {
      return Usage(SettingsPath + ": " + error);
    }
  }
  if (!credentialsGiven) {
    if (const char* env = std::getenv(kCredentialsVariable); env != nullptr && *env != '\0') {
      o.mqttCredentials = env;
    }
  }
  if (!o.adapters) {
    return Usage("--adapters is needed (or Adapters= in the [Monitor] section of " + SettingsPath +
                 ")");
  }

  MonitorSettings settings;
  settings.port = o.port.value_or(AppConfig.ComPort);
  settings.baud = o.baud.value_or(AppConfig.BaudRate);
  settings.adapters = *o.adapters;
  settings.interval = o.interval.value_or(SettingsInterval());
  settings.timeout = o.timeout.value_or(DefaultTimeout(settings.baud));
  if (settings.port.empty()) {
    return Usage("no port: give --port, or ComPort in " + SettingsPath);
  }
  if (settings.baud <= 0) {
    return Usage(SettingsPath + ": [LINK] BaudRate=" + std::to_string(settings.baud) +
                 ": the baud rate must be above 0 (or give --baud)");
  }
  ChannelInfos channelInfos;
  CounterInfos counterInfos;
  {
    std::string text;
    (void)ReadWholeFile(SettingsPath, text);
    const IniFile ini(text);
    // Only the expressions the file holds make channels: the window's own
    // defaults for a missing [Calculation] are the window's, not the monitor's.
    for (std::size_t k = 0; k < kChannelCount; ++k) {
      std::string& e = settings.expressions[k];
      (void)ini.Read("Calculation", "Expr" + std::to_string(k + 1), e);
      // The evaluator reads code page 1251, as the window gives it; an
      // expression written in UTF-8 is turned into that, so that its names
      // show right in its messages.
      if (IsUtf8(e)) {
        e = Utf8ToCp1251(e);
      }
    }
    std::string error;
    if (!ReadChannelInfos(ini, channelInfos, error) ||
        !ReadCounterInfos(ini, counterInfos, error)) {
      return Usage(SettingsPath + ": " + error);
    }
    // Home Assistant drops an entity whose unit its device_class does not
    // take: such a description stops the start here instead.
    std::vector<std::pair<std::string, ChannelInfo>> described;
    for (std::size_t k = 0; k < kChannelCount; ++k) {
      described.emplace_back("Channel" + std::to_string(k + 1), channelInfos[k]);
    }
    for (std::size_t k = 0; k < kCounterCount; ++k) {
      described.emplace_back("Counter" + std::to_string(k + 1), counterInfos[k].info);
    }
    for (const auto& [key, c] : described) {
      const SensorVerdict v =
          CheckSensor("[Monitor] " + key, SettingsUtf8(c.unit), c.deviceClass, c.stateClass);
      if (!v.error.empty()) {
        return Usage(SettingsPath + ": " + v.error);
      }
      if (!v.warning.empty()) {
        Log(SettingsPath + ": " + v.warning);
      }
    }
  }
  if ((o.mqttCaFile || o.mqttCert || o.mqttKey) && !(o.mqtt && o.mqtt->tls)) {
    return Usage("--mqtt-cafile, --mqtt-cert and --mqtt-key need an mqtts:// URL in --mqtt");
  }
  if (o.mqttCert.has_value() != o.mqttKey.has_value()) {
    return Usage("--mqtt-cert and --mqtt-key go together");
  }
  if (o.discovery && !o.mqtt) {
    return Usage("--discovery needs --mqtt");
  }
  if (!o.stateDir && !o.noState) {
    // A user's monitor keeps its totals too; the service gets its own folder.
    const std::string dir = DefaultStateDir(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    if (dir.empty()) {
      Log("neither XDG_STATE_HOME nor HOME names a folder: the totals start again at each start");
    } else {
      o.stateDir = dir;
    }
  }
  if (o.stateDir) {
    if (std::string why;
        !MakePrivateDirs(*o.stateDir, why) || ::access(o.stateDir->c_str(), W_OK | X_OK) != 0) {
      Log("cannot write into the state directory " + *o.stateDir + why +
          "; --no-state runs without one");
      return kExitStartFailed;
    }
    // Another user who may write there could plant links or files for us.
    if (std::string why; !SafeStateDir(*o.stateDir, why)) {
      return Usage("the state directory " + *o.stateDir + " is not safe: " + why +
                   "; make it the monitor's own (chmod go-w, chown)");
    }
    settings.stateFile = StateFilePath(*o.stateDir, settings.port);
    TakeOverLegacyStateFile(*o.stateDir, settings.port);
  }
  settings.rosterFile = RosterPath(SettingsPath);
  settings.rosterWrite = !o.noState;

  std::optional<MqttCredentials> credentials;
  if (o.mqttCredentials) {
    if (!o.mqtt) {
      Log("MQTT credentials are given, but no --mqtt: they are not used");
    } else {
      MqttCredentials c;
      std::string error;
      std::string warning;
      if (!ReadCredentialsFile(*o.mqttCredentials, c, error, warning)) {
        Log(error);
        return kExitStartFailed;
      }
      if (!warning.empty()) {
        Log(warning);
      }
      credentials = c;
    }
  }

  std::unique_ptr<CsvDayLog> csv;
  if (o.csvDir) {
    csv = std::make_unique<CsvDayLog>(*o.csvDir);
    std::string error;
    if (!csv->Prepare(error)) {
      Log(error);
      return kExitStartFailed;
    }
    csv->OnMessage = Log;
  }

  // The stop signals are taken by one thread of ours; every other thread,
  // those of the libraries included, is started with them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  WebConfig web;
  if (o.webConfig) {
    std::string error;
    if (!o.listen) {
      return Usage("--web-config (WebConfig=) needs --listen (Listen=)");
    }
    if (!ReadWebConfig(*o.webConfig, web, error)) {
      return Usage(error);
    }
  }

  std::shared_ptr<prometheus::Registry> registry;
  std::unique_ptr<MetricsServer> server;
  std::unique_ptr<PromMetrics> metrics;
  if (o.listen) {
    registry = std::make_shared<prometheus::Registry>();
    metrics = std::make_unique<PromMetrics>(*registry, settings.port, TQ4_VERSION, channelInfos);
    server = std::make_unique<MetricsServer>(registry, MetricsServer::LandingPage(TQ4_VERSION));
    metrics->OnChange = [s = server.get()] { s->Changed(); };
    if (o.webConfig) {
      server->UseWebConfig(web);
    }
    std::string error;
    if (!server->Start(*o.listen, error)) {
      Log("cannot serve metrics at " + o.listen->ServerText() + ": " + error);
      return kExitStartFailed;
    }
  }

  std::unique_ptr<MqttPublisher> mqtt;
  std::unique_ptr<HaDiscovery> discovery;
  if (o.mqtt) {
    mqtt = std::make_unique<MqttPublisher>(*o.mqtt, credentials);
    mqtt->OnMessage = Log;
    mqtt->SetInstance(settings.port);
    mqtt->SetTls({o.mqttCaFile.value_or(""), o.mqttCert.value_or(""), o.mqttKey.value_or("")});
    if (o.discovery) {
      std::array<bool, kChannelCount> defined{};
      for (std::size_t k = 0; k < kChannelCount; ++k) {
        defined[k] = settings.expressions[k].find_first_not_of(" \t\r") != std::string::npos;
      }
      discovery =
          std::make_unique<HaDiscovery>(*mqtt, *o.discovery, channelInfos, defined, counterInfos,
                                        settings.adapters.intervals, settings.interval);
    }
    if (!settings.stateFile.empty()) {
      // Who had which serial: two adapters with one keep their own topics.
      StoredState kept;
      std::string why;
      if (LoadState(settings.stateFile, settings.port, kept, why) == StateLoad::Loaded) {
        std::map<std::uint8_t, std::uint16_t> serials;
        for (const auto& [address, series] : kept) {
          serials[address] = series.serial;
        }
        mqtt->KnownSerials(serials);
      }
    }
    std::string error;
    if (!mqtt->Start(error)) {
      Log(error);
      return kExitStartFailed;
    }
  }

  std::vector<MonitorSink*> sinks;
  for (MonitorSink* sink :
       {static_cast<MonitorSink*>(metrics.get()), static_cast<MonitorSink*>(discovery.get()),
        static_cast<MonitorSink*>(mqtt.get()), static_cast<MonitorSink*>(csv.get())}) {
    if (sink != nullptr) {
      sinks.push_back(sink);
    }
  }
  Monitor monitor(settings, sinks);
  monitor.OnMessage = Log;

  std::thread signals([&monitor, &stopSignals] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    monitor.Stop();
  });

  std::string adapters = "scan";
  if (!settings.adapters.scan) {
    adapters.clear();
    for (const std::uint8_t a : settings.adapters.addresses) {
      adapters += (adapters.empty() ? "" : ",") + std::to_string(a);
    }
  }
  Log("polling " + adapters + " on " + settings.port + " at " + std::to_string(settings.baud) +
      " baud, a round every " + Seconds(settings.interval) + ", time-out " +
      Seconds(settings.timeout) +
      (o.listen
           ? std::string("; metrics at ") + (web.Tls() ? "https://" : "http://") +
                 o.listen->ServerText() + "/metrics" + (web.users.empty() ? "" : " with a password")
           : std::string()) +
      (o.mqtt ? std::string("; MQTT") + (o.mqtt->tls ? " over TLS " : " ") + o.mqtt->host + ":" +
                    std::to_string(o.mqtt->port) + " under " + o.mqtt->prefix +
                    "/ (its availability on " + mqtt->MonitorTopic() + ")"
              : std::string()) +
      (o.csvDir ? "; CSV in " + *o.csvDir : std::string()) +
      (o.discovery ? "; Home Assistant discovery under " + *o.discovery + "/" : std::string()) +
      (o.stateDir ? "; totals kept in " + settings.stateFile : std::string()) + "; roster " +
      settings.rosterFile + (settings.rosterWrite ? "" : " (read only)"));

  monitor.Run();
  signals.join();
  if (server) {
    server->Stop();
  }
  Log("stopped");
  return kExitOk;
}
