// tq4-monitor as a site runs it: the program against the simulator on a
// pseudo-terminal, with a real mosquitto broker and a real Prometheus server
// started by the test on free loopback ports. Prometheus scrapes the monitor
// every second and its query API must return the series; an MQTT subscriber
// checks the retained messages; the CSV file is read back. Counters that wrap
// and are reset, a changed serial, a silent adapter, SIGTERM, a broker that
// is down at start and the broker's last will are all seen end to end.
//
// Skipped with a note when mosquitto or prometheus is not installed
// (scripts/setup installs both).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Servers.h"
#include "devsim/Simulator.h"
#include "monitor/Formats.h"
#include "port/Port_new.h"

namespace tq4::monitor {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::Clock;
using test::HttpGet;
using test::MqttWatcher;
using test::WaitUntil;
using namespace std::chrono_literals;

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";
constexpr const char* kMosquittoPasswd = "/usr/bin/mosquitto_passwd";
constexpr const char* kPrometheus = "/usr/bin/prometheus";
// Generous bounds for servers that start on a busy machine.
constexpr auto kServerStart = 60s;
constexpr auto kSettle = 60s;

class MonitorServers : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {kMosquitto, kMosquittoPasswd, kPrometheus}) {
      if (::access(program, X_OK) != 0) {
        GTEST_SKIP() << program << " is not installed (scripts/setup installs mosquitto and "
                     << "prometheus); the tests against real servers are skipped";
      }
    }
    dir_ =
        fs::temp_directory_path() / ("tq4_monitor_servers_" + std::to_string(getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The broker drops root's rights to its own user, which must still read
    // its files here.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    link_ = (dir_ / "tty").string();
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const char* name : {"monitor.log", "mosquitto.log", "prometheus.log"}) {
        if (fs::exists(dir_ / name)) {
          std::cerr << "---- " << name << " ----\n" << test::ReadText(dir_ / name) << "\n";
        }
      }
    }
    // Children first (their destructors stop them), then the files.
    monitor_.reset();
    prometheus_.reset();
    broker_.reset();
    sim_.reset();
    if (!dir_.empty()) {
      fs::remove_all(dir_);
    }
  }

  void StartSim(const devsim::Options& options) {
    sim_ = std::make_unique<devsim::Simulator>(options);
    sim_->Start();
  }

  // A mosquitto broker on `port`; with a user, only that user may connect.
  void StartBroker(int port, const std::string& user = "", const std::string& password = "") {
    std::string conf = "listener " + std::to_string(port) + " 127.0.0.1\npersistence false\n";
    if (user.empty()) {
      conf += "allow_anonymous true\n";
    } else {
      const std::string passwd = (dir_ / "passwd").string();
      Child make({kMosquittoPasswd, "-b", "-c", passwd, user, password}, dir_ / "passwd.log");
      ASSERT_EQ(make.WaitExit(30s), 0) << make.Output();
      ::chmod(passwd.c_str(), 0644);
      conf += "allow_anonymous false\npassword_file " + passwd + "\n";
    }
    std::ofstream(dir_ / "mosquitto.conf") << conf;
    broker_ = std::make_unique<Child>(
        std::vector<std::string>{kMosquitto, "-c", (dir_ / "mosquitto.conf").string()},
        dir_ / "mosquitto.log");
    ASSERT_TRUE(broker_->Started());
    ASSERT_TRUE(WaitUntil([&] { return test::Accepts(port) || !broker_->Running(); }, kServerStart))
        << "mosquitto did not start";
    ASSERT_TRUE(broker_->Running()) << broker_->Output();
  }

  // A Prometheus server that scrapes the monitor at `target` every second.
  void StartPrometheus(int target) {
    promPort_ = test::FreePort();
    std::ofstream(dir_ / "prometheus.yml")
        << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
        << "scrape_configs:\n  - job_name: tq4\n    static_configs:\n"
        << "      - targets: ['127.0.0.1:" << target << "']\n";
    prometheus_ = std::make_unique<Child>(
        std::vector<std::string>{kPrometheus, "--config.file=" + (dir_ / "prometheus.yml").string(),
                                 "--storage.tsdb.path=" + (dir_ / "tsdb").string(),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(promPort_),
                                 "--log.level=warn"},
        dir_ / "prometheus.log");
    ASSERT_TRUE(prometheus_->Started());
    ASSERT_TRUE(WaitUntil(
        [&] { return HttpGet(promPort_, "/-/ready").status == 200 || !prometheus_->Running(); },
        kServerStart))
        << "prometheus did not start";
    ASSERT_TRUE(prometheus_->Running()) << prometheus_->Output();
  }

  // The samples Prometheus returns for `query` now.
  std::vector<std::pair<std::string, std::string>> Query(const std::string& query) {
    const auto reply = HttpGet(promPort_, "/api/v1/query?query=" + test::UrlEncode(query));
    if (reply.status != 200) {
      return {};
    }
    return test::PromSamples(reply.body);
  }
  // Waits until `query` gives exactly one series whose value satisfies `ok`.
  bool WaitForValue(const std::string& query, const std::function<bool(double)>& ok,
                    Clock::duration timeout = kSettle) {
    return WaitUntil(
        [&] {
          const auto samples = Query(query);
          return samples.size() == 1 && ok(std::stod(samples[0].second));
        },
        timeout);
  }
  // Waits until `query` gives no series at all.
  bool WaitForNone(const std::string& query) {
    return WaitUntil([&] { return Query(query).empty(); }, kSettle);
  }

  // tq4-monitor with the settings file `ini` (written to the temp folder) and `args`.
  void StartMonitor(const std::string& ini, std::vector<std::string> args,
                    const std::vector<std::string>& env = {}) {
    std::ofstream(dir_ / "tq4_cfg.ini") << ini;
    args.insert(args.begin(), {TQ4_MONITOR_EXE, "--config", (dir_ / "tq4_cfg.ini").string()});
    monitor_ = std::make_unique<Child>(args, dir_ / "monitor.log", env);
    ASSERT_TRUE(monitor_->Started());
  }

  fs::path dir_;
  std::string link_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<Child> broker_;
  std::unique_ptr<Child> prometheus_;
  std::unique_ptr<Child> monitor_;
  int promPort_ = 0;
};

bool HasLabel(const std::string& labels, const std::string& name, const std::string& value) {
  return labels.find("\"" + name + "\":\"" + value + "\"") != std::string::npos;
}

TEST_F(MonitorServers, OneBusToPrometheusMqttAndCsv) {
  devsim::Options sim;
  sim.link = link_;
  sim.address = 5;
  sim.serial = 0x1234;
  sim.counterRate = 1000;
  sim.wrapInSeconds = 6;  // counter k starts 6000 * k below 2^32
  sim.others.push_back({7, 0x2222, 0xC000, 0});
  StartSim(sim);
  const int mqttPort = test::FreePort();
  StartBroker(mqttPort);
  MqttWatcher watcher(mqttPort, "site/#");
  ASSERT_TRUE(watcher.Connected());
  const int metricsPort = test::FreePort();
  // Port, baud rate and adapters from the settings file; the rest as options.
  StartMonitor("[LINK]\nComPort=" + link_ + "\nBaudRate=19200\n[Monitor]\nAdapters=5,7,9\n",
               {"--interval", "0.5", "--timeout", "0.3", "--listen",
                "127.0.0.1:" + std::to_string(metricsPort), "--mqtt",
                "mqtt://127.0.0.1:" + std::to_string(mqttPort) + "/site", "--csv-dir",
                (dir_ / "csv").string()});
  ASSERT_TRUE(WaitUntil([&] { return HttpGet(metricsPort, "/metrics").status == 200; }, 30s))
      << monitor_->Output();
  StartPrometheus(metricsPort);

  // Two adapters up, the silent one down; its serial is not known.
  EXPECT_TRUE(
      WaitForValue(R"(tq4_up{address="5",serial="1234"})", [](double v) { return v == 1; }));
  EXPECT_TRUE(
      WaitForValue(R"(tq4_up{address="7",serial="2222"})", [](double v) { return v == 1; }));
  EXPECT_TRUE(WaitForValue(R"(tq4_up{address="9",serial=""})", [](double v) { return v == 0; }));
  EXPECT_TRUE(WaitForValue(R"(tq4_readouts_total{address="9",outcome="timeout"})",
                           [](double v) { return v >= 1; }));
  EXPECT_TRUE(
      WaitForValue(R"(tq4_status_word{address="7"})", [](double v) { return v == 0xC000; }));
  // Every series carries the port, the address in decimal, the serial in hex.
  const auto up = Query(R"(tq4_up{address="5"})");
  ASSERT_EQ(up.size(), 1U);
  EXPECT_TRUE(HasLabel(up[0].first, "port", link_)) << up[0].first;

  // The counters pass 2^32: the total goes on past it, no reset is counted.
  constexpr double k2p32 = 4294967296.0;
  ASSERT_TRUE(WaitForValue(R"(tq4_counter_total{address="5",channel="1"})", [&](double v) {
    return v >= k2p32 + 2000;
  })) << "no wrap seen";
  EXPECT_TRUE(WaitForValue(R"(tq4_counter_raw{address="5",channel="1"})",
                           [](double v) { return v < 1e6; }));
  EXPECT_TRUE(WaitForValue(R"(tq4_counter_resets_total{address="5",channel="1"})",
                           [](double v) { return v == 0; }));
  // The adapter is reset: the reset is counted and the total still grows.
  sim_->ResetCounters();
  ASSERT_TRUE(WaitForValue(R"(tq4_counter_resets_total{address="5",channel="8"})", [](double v) {
    return v == 1;
  })) << "no reset seen";
  EXPECT_TRUE(WaitForValue(R"(tq4_counter_total{address="5",channel="1"})",
                           [&](double v) { return v >= k2p32 + 2000; }));
  EXPECT_TRUE(WaitForValue(R"(tq4_readout_duration_seconds_count{address="5"})",
                           [](double v) { return v >= 3; }));

  // Retained MQTT state of each adapter that answers, and who is online.
  ASSERT_TRUE(watcher.WaitForPayload("site/availability", "online", 30s));
  ASSERT_TRUE(watcher.WaitForPayload("site/1234/availability", "online", 30s));
  ASSERT_TRUE(watcher.WaitForPayload("site/2222/state", "", 30s));
  const auto state = watcher.Last("site/1234/state");
  ASSERT_TRUE(state);
  for (const char* part : {"\"port\":\"", "\"address\":5,", "\"serial\":\"1234\"", "\"counters\":[",
                           "\"totals\":[", "\"status\":49152", "\"io_time\":0."}) {
    EXPECT_NE(state->payload.find(part), std::string::npos) << part << " in " << state->payload;
  }
  EXPECT_TRUE(std::regex_search(
      state->payload, std::regex(R"("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d")")))
      << state->payload;
  {
    // A client that comes later is given the retained state at once.
    MqttWatcher late(mqttPort, "site/1234/state");
    ASSERT_TRUE(late.WaitForPayload("site/1234/state", "", 10s));
    EXPECT_TRUE(late.Messages().front().retained);
  }

  // Another adapter at address 5: new series, the old serial goes offline.
  sim_->SetSerial(0x4321);
  EXPECT_TRUE(watcher.WaitForPayload("site/1234/availability", "offline", 30s));
  EXPECT_TRUE(watcher.WaitForPayload("site/4321/availability", "online", 30s));
  EXPECT_TRUE(
      WaitForValue(R"(tq4_up{address="5",serial="4321"})", [](double v) { return v == 1; }));
  EXPECT_TRUE(WaitForNone(R"(tq4_up{serial="1234"})"));
  EXPECT_TRUE(WaitForNone(R"(tq4_counter_total{serial="1234"})"));
  EXPECT_TRUE(WaitForValue(R"(tq4_counter_total{address="5",serial="4321",channel="1"})",
                           [&](double v) { return v < k2p32; }));

  // SIGTERM: gone within a second, everything marked offline, port free.
  const std::size_t before = watcher.Messages().size();
  const auto stopAt = Clock::now();
  ::kill(monitor_->Pid(), SIGTERM);
  const auto code = monitor_->WaitExit(10s);
  const auto took = Clock::now() - stopAt;
  ASSERT_TRUE(code) << "tq4-monitor did not stop";
  EXPECT_EQ(*code, 0) << monitor_->Output();
  // Within a second; a loaded machine may add its delays.
  EXPECT_LT(took, test::Scaled(2s)) << std::chrono::duration<double>(took).count() << " s";
  EXPECT_TRUE(watcher.WaitForPayload("site/4321/availability", "offline", 10s, before));
  EXPECT_TRUE(watcher.WaitForPayload("site/2222/availability", "offline", 10s, before));
  EXPECT_TRUE(watcher.WaitForPayload("site/availability", "offline", 10s, before));
  TPort port;
  port.Settings().SetPortName(link_);
  port.Open();
  EXPECT_TRUE(port.Active()) << "the port is still held: " << port.LastOpenError().Message;
  port.Close();

  // The CSV file of the day: a header, then whole lines of every outcome.
  const std::string csv = test::ReadText(
      dir_ / "csv" / ("tq4-" + LocalDate(std::chrono::system_clock::now()) + ".csv"));
  ASSERT_FALSE(csv.empty()) << "no CSV file for today";
  EXPECT_EQ(csv.rfind(CsvHeader() + "\n", 0), 0U);
  EXPECT_EQ(csv.back(), '\n');
  EXPECT_NE(csv.find("," + link_ + ",5,ok,1234,"), std::string::npos);
  EXPECT_NE(csv.find("," + link_ + ",5,ok,4321,"), std::string::npos);
  EXPECT_NE(csv.find("," + link_ + ",9,timeout,,"), std::string::npos);
  const std::string log = monitor_->Output();
  EXPECT_NE(log.find("MQTT: connected to 127.0.0.1:" + std::to_string(mqttPort)), std::string::npos)
      << log;
  EXPECT_NE(log.find("adapter 9 does not answer"), std::string::npos) << log;
}

TEST_F(MonitorServers, ABrokerThatIsDownNeitherStallsPollingNorIsForgotten) {
  devsim::Options sim;
  sim.link = link_;
  sim.address = 5;
  sim.serial = 0x1234;
  StartSim(sim);
  const int mqttPort = test::FreePort();  // no broker there yet
  const int metricsPort = test::FreePort();
  const std::string secret = "s3cret-9x";
  const fs::path credentials = dir_ / "mqtt.cred";
  std::ofstream(credentials) << "username=tq4\npassword=" << secret << "\n";
  ::chmod(credentials.c_str(), 0600);
  StartMonitor("[LINK]\nComPort=" + link_ + "\nBaudRate=19200\n",
               {"--adapters", "5", "--interval", "0.2", "--listen",
                "127.0.0.1:" + std::to_string(metricsPort), "--mqtt",
                "mqtt://127.0.0.1:" + std::to_string(mqttPort) + "/b"},
               {std::string("TQ4_MQTT_CREDENTIALS=") + credentials.string()});
  // Readouts go on while nothing answers at the broker's address.
  const auto okReadouts = [&] {
    const std::string body = HttpGet(metricsPort, "/metrics").body;
    std::smatch m;
    static const std::regex kOk(R"(tq4_readouts_total\{[^}]*outcome="ok"[^}]*\} (\d+))");
    return std::regex_search(body, m, kOk) ? std::stoi(m[1]) : 0;
  };
  ASSERT_TRUE(WaitUntil([&] { return okReadouts() >= 10; }, 30s)) << monitor_->Output();

  // The broker comes, and wants a password: the monitor connects on its own.
  StartBroker(mqttPort, "tq4", secret);
  MqttWatcher watcher(mqttPort, "b/#", "tq4", secret);
  ASSERT_TRUE(watcher.Connected());
  ASSERT_TRUE(watcher.WaitForPayload("b/1234/state", "", 90s)) << monitor_->Output();
  EXPECT_TRUE(watcher.WaitForPayload("b/availability", "online", 10s));
  EXPECT_TRUE(watcher.WaitForPayload("b/1234/availability", "online", 10s));

  // Killed outright: the broker's last will says the monitor is offline.
  const std::size_t before = watcher.Messages().size();
  monitor_->Stop(SIGKILL);
  EXPECT_TRUE(watcher.WaitForPayload("b/availability", "offline", 30s, before));
  const std::string log = monitor_->Output();
  EXPECT_NE(log.find("MQTT: cannot connect to 127.0.0.1:" + std::to_string(mqttPort)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("MQTT: connected"), std::string::npos) << log;
  EXPECT_EQ(log.find(secret), std::string::npos) << "the password was logged";
}

}  // namespace
}  // namespace tq4::monitor
