// The path for sites that outgrow one machine, on loopback: a Prometheus in
// agent mode scrapes two monitors on two lines and remote-writes to a central
// Prometheus, which answers one query across both. And MQTT in a persistent
// session: a real mosquitto with persistence on, restarted between
// publishes, keeps the retained state and the monitor's session.
//
// Skipped with a note when prometheus or mosquitto is not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "MonitorServers.h"
#include "devsim/Simulator.h"
#include "monitor/MqttPublisher.h"

namespace tq4::monitor {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::HttpGet;
using test::WaitUntil;
using namespace std::chrono_literals;

// A Prometheus with `args` and its files in dir/NAME; waits until it is ready.
std::unique_ptr<Child> StartProm(const fs::path& dir, const std::string& name, int port,
                                 const std::string& yml, std::vector<std::string> args) {
  std::ofstream(dir / (name + ".yml")) << yml;
  args.insert(args.begin(),
              {kPrometheus, "--config.file=" + (dir / (name + ".yml")).string(),
               "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"});
  auto p = std::make_unique<Child>(args, dir / (name + ".log"));
  if (!WaitUntil([&] { return HttpGet(port, "/-/ready").status == 200 || !p->Running(); },
                 kServerStart) ||
      !p->Running()) {
    ADD_FAILURE() << name << " did not start: " << p->Output();
  }
  return p;
}

TEST_F(MonitorServers, AnAgentScrapesTwoLinesAndWritesToACentralPrometheus) {
  devsim::Options simA;
  simA.link = link_;
  simA.address = 5;
  simA.serial = 0x1234;
  simA.counterRate = 1000;
  StartSim(simA);
  devsim::Options simB = simA;
  simB.link = (dir_ / "tty2").string();
  simB.serial = 0x4321;
  devsim::Simulator lineB(simB);
  lineB.Start();
  const int portA = test::FreePort();
  const int portB = test::FreePort();
  StartMonitor(
      "[LINK]\nComPort=" + link_ + "\nBaudRate=19200\n",
      {"--adapters", "5", "--interval", "0.2", "--listen", "127.0.0.1:" + std::to_string(portA)});
  std::ofstream(dir_ / "line2.ini") << "[LINK]\nComPort=" << simB.link << "\nBaudRate=19200\n";
  Child monitorB({TQ4_MONITOR_EXE, "--config", (dir_ / "line2.ini").string(), "--adapters", "5",
                  "--interval", "0.2", "--listen", "127.0.0.1:" + std::to_string(portB)},
                 dir_ / "monitor2.log");

  // The central server takes remote writes and scrapes nothing.
  promPort_ = test::FreePort();
  prometheus_ = StartProm(dir_, "central", promPort_, "global:\n  scrape_interval: 1s\n",
                          {"--storage.tsdb.path=" + (dir_ / "central-tsdb").string(),
                           "--web.enable-remote-write-receiver"});
  ASSERT_TRUE(prometheus_ && prometheus_->Running());
  // The agent on the site scrapes both monitors, keeps nothing to query, and
  // sends every sample on.
  const int agentPort = test::FreePort();
  auto agent = StartProm(
      dir_, "agent", agentPort,
      "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  external_labels:\n"
      "    site: plant1\nscrape_configs:\n  - job_name: tq4-monitor\n    static_configs:\n"
      "      - targets: ['127.0.0.1:" +
          std::to_string(portA) + "', '127.0.0.1:" + std::to_string(portB) +
          "']\nremote_write:\n  - url: http://127.0.0.1:" + std::to_string(promPort_) +
          "/api/v1/write\n",
      {"--enable-feature=agent", "--storage.agent.path=" + (dir_ / "agent-wal").string()});
  ASSERT_TRUE(agent && agent->Running());
  // An agent answers no queries.
  EXPECT_NE(HttpGet(agentPort, "/api/v1/query?query=up").status, 200);

  // The central server answers across both lines, with the site's label.
  const std::string query = R"(sum by (serial) (tq4_up{job="tq4-monitor",site="plant1"}))";
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto samples = Query(query);
        return samples.size() == 2 && samples[0].second == "1" && samples[1].second == "1";
      },
      kSettle))
      << HttpGet(promPort_, "/api/v1/query?query=" + test::UrlEncode(query)).body
      << agent->Output();
  std::set<std::string> serials;
  for (const auto& [labels, value] : Query(query)) {
    std::smatch m;
    if (std::regex_search(labels, m, std::regex(R"re("serial":"([^"]*)")re"))) {
      serials.insert(m[1].str());
    }
  }
  EXPECT_EQ(serials, (std::set<std::string>{"1234", "4321"}));
  // And the pulses of both lines, summed.
  EXPECT_TRUE(WaitForValue(R"(count(tq4_pulses_total{site="plant1",channel="1"} > 0))",
                           [](double v) { return v == 2; }));
  if (HasFailure()) {
    test::PrintLogs(dir_, {"agent.log", "central.log", "monitor2.log"});
  }
}

TEST(MqttSession, TheClientIdIsStableForALineAndPrefix) {
  const std::string a = MqttPublisher::ClientId("pi 4", "/dev/ttyUSB0", "tq4");
  EXPECT_EQ(a, MqttPublisher::ClientId("pi 4", "/dev/ttyUSB0", "tq4"));
  EXPECT_TRUE(std::regex_match(a, std::regex("tq4-monitor-pi_4-[0-9a-f]{8}"))) << a;
  EXPECT_NE(a, MqttPublisher::ClientId("pi 4", "/dev/ttyUSB1", "tq4"));
  EXPECT_NE(a, MqttPublisher::ClientId("pi 4", "/dev/ttyUSB0", "tq5"));
}

// A broker with persistence restarted between publishes: the state stays
// retained, the monitor comes back in the session it had (clean_session
// false, the same client id), and a message sent to its subscription while
// it was away, kept over a broker restart, reaches it when it is back.
TEST_F(MonitorServers, ABrokerRestartLosesNoRetainedStateNorTheSession) {
  devsim::Options sim;
  sim.link = link_;
  sim.address = 5;
  sim.serial = 0x1234;
  sim.counterRate = 1000;
  StartSim(sim);
  const int port = test::FreePort();
  const fs::path store = dir_ / "store";
  fs::create_directories(store);
  ::chmod(store.c_str(), 0777);  // the broker writes it as its own user
  const std::string conf = "listener " + std::to_string(port) +
                           " 127.0.0.1\nallow_anonymous true\npersistence true\n"
                           "persistence_location " +
                           store.string() + "/\nautosave_interval 1\nlog_type all\n";
  const auto startBroker = [&] {
    broker_ = test::StartMosquitto(dir_, port, conf, kServerStart);
    ASSERT_TRUE(broker_);
  };
  // Stopped by SIGTERM, the broker saves what it keeps; its log goes on.
  std::string brokerLog;
  const auto stopBroker = [&] {
    ASSERT_EQ(broker_->Stop(SIGTERM, 30s), 0) << broker_->Output();
    brokerLog += broker_->Output();
  };
  ASSERT_NO_FATAL_FAILURE(startBroker());
  const std::vector<std::string> args = {
      "--adapters",  "5",
      "--interval",  "0.2",
      "--mqtt",      "mqtt://127.0.0.1:" + std::to_string(port) + "/tq4",
      "--discovery", "homeassistant"};
  const std::string ini = "[LINK]\nComPort=" + link_ + "\nBaudRate=19200\n";
  StartMonitor(ini, args);
  const std::string state = "tq4/1234/state";
  // The first total of the state the broker keeps now, or -1.
  const auto retainedTotal = [&] {
    test::MqttWatcher w(port, state);
    if (!w.WaitForPayload(state, "", 10s)) {
      return -1.0;
    }
    std::smatch m;
    const std::string payload = w.Last(state)->payload;
    return std::regex_search(payload, m, std::regex(R"("totals":\[([0-9]+))"))
               ? std::stod(m[1].str())
               : -1.0;
  };
  double before = -1;
  ASSERT_TRUE(WaitUntil([&] { return (before = retainedTotal()) > 0; }, kSettle))
      << monitor_->Output();
  const std::regex session("New client connected from \\S+ as (tq4-monitor-\\S+) \\(p2, c0");
  std::smatch id;
  const std::string log1 = broker_->Output();
  ASSERT_TRUE(std::regex_search(log1, id, session)) << log1;
  const std::string clientId = id[1].str();

  // The broker restarts while the monitor publishes: newer state follows,
  // and the monitor is back in its session.
  ASSERT_NO_FATAL_FAILURE(stopBroker());
  ASSERT_NO_FATAL_FAILURE(startBroker());
  EXPECT_TRUE(WaitUntil([&] { return retainedTotal() > before; }, kSettle));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string log = broker_->Output();
        return std::regex_search(log, id, session) && id[1].str() == clientId;
      },
      kSettle))
      << broker_->Output();

  // The monitor stops; Home Assistant says online meanwhile (QoS 1); the
  // broker restarts, and has kept the last state with nobody to send it
  // again; the monitor, back under its id, gets the message of its absence.
  ASSERT_EQ(monitor_->Stop(SIGTERM, 10s), 0);
  before = retainedTotal();
  Child say({"/usr/bin/mosquitto_pub", "-p", std::to_string(port), "-q", "1", "-t",
             "homeassistant/status", "-m", "online"},
            dir_ / "pub.log");
  ASSERT_EQ(say.WaitExit(30s), 0) << say.Output();
  ASSERT_NO_FATAL_FAILURE(stopBroker());
  ASSERT_NO_FATAL_FAILURE(startBroker());
  EXPECT_EQ(retainedTotal(), before);
  StartMonitor(ini, args);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return monitor_->Output().find("(homeassistant/status says online)") != std::string::npos;
      },
      kSettle))
      << monitor_->Output() << brokerLog << broker_->Output();
}

}  // namespace
}  // namespace tq4::monitor
