// tq4-monitor: polls every adapter of one serial line in rounds, without a
// window, and hands each readout to Prometheus (/metrics), MQTT and daily CSV
// files. Runs in the foreground until SIGTERM or SIGINT; meant to run as a
// systemd service (tq4-monitor@.service) as well as by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <prometheus/exposer.h>
#include <prometheus/registry.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/IniFile.h"
#include "app/SettingsLocation.h"
#include "app/rcfile.h"
#include "monitor/CsvDayLog.h"
#include "monitor/Monitor.h"
#include "monitor/MonitorOptions.h"
#include "monitor/MqttPublisher.h"
#include "monitor/PromMetrics.h"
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
Mqtt=, CsvDir= and MqttCredentials= with the values of the options below.
The file is never written. Options win over the file.

  --config FILE        read the settings from FILE (the service's
                       /etc/tq4-monitor/NAME.ini)
  --port P             serial port, e.g. /dev/ttyUSB0
  --baud B             baud rate
  --adapters LIST      addresses to poll, 0..254, decimal or 0xHH, separated
                       by commas; or "scan": ask every address once at start
                       and poll those that answer, then ask one more address
                       a second at most for adapters that appear
  --interval S         seconds from the start of one round to the start of
                       the next (default: Interval from the settings, to one
                       decimal place, at most 1000000); 0 polls back to back.
                       A round that takes longer is followed at once and
                       counted (tq4_round_overruns_total)
  --timeout S          seconds to wait for each reply (default 1, longer below
                       9600 baud: twice a reply's line time)
  --listen HOST:PORT   serve Prometheus metrics at http://HOST:PORT/metrics;
                       HOST an IPv4 address (127.0.0.1; 0.0.0.0 for all) or
                       localhost
  --mqtt mqtt://HOST[:PORT]/PREFIX
                       publish to an MQTT broker (port 1883 by default; no
                       TLS): retained PREFIX/<serial>/state (JSON: time, port,
                       address, serial, counters, totals, status, io_time)
                       after each answered readout, PREFIX/<serial>/availability
                       online/offline, and PREFIX/availability for the monitor
                       itself (its last will: offline)
  --mqtt-credentials FILE
                       MQTT user and password from FILE, lines username=NAME
                       and password=SECRET (also the environment variable
                       TQ4_MQTT_CREDENTIALS); never on the command line
  --csv-dir DIR        append one line per readout to DIR/tq4-YYYY-MM-DD.csv
                       (local date; header line first):
                       time,port,address,outcome,serial,counter1..counter8,
                       total1..total8,status,io_time
                       with the outcome words of tq4-read --csv: OK,
                       Timeout, PortLocked, Error:HH, BadAnswer
  --help               show this text
  --version            show the program's version

An adapter that does not answer is tried again after 1, 2, 4 ... s (at most
60 s) while the others go on; a port that cannot be opened is tried again
after 1, 2, 4 ... s (at most 30 s). Counters are 32-bit; the totals are 64-bit:
a drop from the upper half of the range to the lower half counts as a wrap,
any other drop as a reset (the total goes on from the new value). A new
serial number at an address starts new totals.

As a service (Debian package): tq4-monitor@NAME.service runs
"tq4-monitor --config /etc/tq4-monitor/NAME.ini" as a user of its own in the
group dialout (an example file is in /usr/share/doc/tq4-cfg-lite/examples).
It is not enabled on install: systemctl enable --now tq4-monitor@NAME. Its
CSV files may go below /var/lib/tq4-monitor/NAME. Give the MQTT credentials
file as a systemd credential (systemctl edit tq4-monitor@NAME):
  [Service]
  LoadCredential=mqtt:/etc/tq4-monitor/NAME.mqtt
  Environment=TQ4_MQTT_CREDENTIALS=%d/mqtt

Exit status: 0 after SIGTERM or SIGINT; 1 when a part cannot be started (the
metrics address is taken, the CSV directory cannot be written, the MQTT
credentials cannot be read); 64 bad usage or an unreadable --config file.
)";

std::mutex gLogMutex;

void Log(const std::string& text) {
  const std::lock_guard<std::mutex> lock(gLogMutex);
  std::cerr << "tq4-monitor: " << text << std::endl;
}

int Usage(const std::string& message) {
  std::cerr << "tq4-monitor: " << message << "\nTry 'tq4-monitor --help'.\n";
  return kExitUsage;
}

// The window's interval: the stored value's size rounded to one decimal place,
// bounded as --interval is.
double SettingsInterval() {
  const double stored = std::fabs(static_cast<double>(AppConfig.Interval));
  const double rounded = std::round(stored * 10) / 10;
  return rounded <= kMaxInterval ? rounded : kMaxInterval;
}

// Stops the HTTP server of the metrics. Its accepting thread looks for the
// stop only between waits of up to two seconds for a connection, so while it
// stops, connections are made to it (each is closed at once) to end that
// wait: the monitor then exits within a second.
void StopExposer(std::unique_ptr<prometheus::Exposer>& exposer, const ListenAddress& listen) {
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    exposer.reset();
    stopped.store(true);
  });
  // An address of all interfaces is reached through the loopback one.
  const std::string host = listen.host == "0.0.0.0" ? "127.0.0.1" : listen.host;
  while (!stopped.load()) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(listen.port));
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    if (fd >= 0) {
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stopper.join();
}

std::string Seconds(double s) {
  std::ostringstream out;
  out << s << " s";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--version") {
      std::cout << "tq4-monitor " TQ4_VERSION "\n";
      return kExitOk;
    }
  }
  const CommandLine cl = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (cl.action == CommandLine::Action::Help) {
    std::cout << kHelp;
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

  std::shared_ptr<prometheus::Registry> registry;
  std::unique_ptr<prometheus::Exposer> exposer;
  std::unique_ptr<PromMetrics> metrics;
  if (o.listen) {
    registry = std::make_shared<prometheus::Registry>();
    metrics = std::make_unique<PromMetrics>(*registry, settings.port);
    try {
      exposer = std::make_unique<prometheus::Exposer>(o.listen->ServerText(), 2);
    } catch (const std::exception& e) {
      Log("cannot serve metrics at " + o.listen->ServerText() + ": " + e.what());
      return kExitStartFailed;
    }
    exposer->RegisterCollectable(registry);
  }

  std::unique_ptr<MqttPublisher> mqtt;
  if (o.mqtt) {
    mqtt = std::make_unique<MqttPublisher>(*o.mqtt, credentials);
    mqtt->OnMessage = Log;
    std::string error;
    if (!mqtt->Start(error)) {
      Log(error);
      return kExitStartFailed;
    }
  }

  std::vector<MonitorSink*> sinks;
  for (MonitorSink* sink :
       {static_cast<MonitorSink*>(metrics.get()), static_cast<MonitorSink*>(mqtt.get()),
        static_cast<MonitorSink*>(csv.get())}) {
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
      (o.listen ? "; metrics at http://" + o.listen->ServerText() + "/metrics" : std::string()) +
      (o.mqtt ? "; MQTT " + o.mqtt->host + ":" + std::to_string(o.mqtt->port) + " under " +
                    o.mqtt->prefix + "/"
              : std::string()) +
      (o.csvDir ? "; CSV in " + *o.csvDir : std::string()));

  monitor.Run();
  signals.join();
  if (exposer) {
    StopExposer(exposer, *o.listen);
  }
  Log("stopped");
  return kExitOk;
}
