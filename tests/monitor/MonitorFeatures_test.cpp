// tq4-monitor's Home Assistant discovery, calculated channels and MQTT over
// TLS against a real mosquitto started by the test on loopback: the retained
// discovery message and what it names, its resending when Home Assistant says
// it is online, its removal when the adapter's serial leaves its address;
// the TLS connection with certificates the test makes with openssl, and a
// broker whose certificate names another host, which is refused.
//
// Skipped with a note when mosquitto or openssl is not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "Servers.h"
#include "devsim/Simulator.h"
#include "monitor/StateFile.h"

namespace tq4::monitor {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::HttpGet;
using test::MqttWatcher;
using test::WaitUntil;
using namespace std::chrono_literals;

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";
constexpr auto kServerStart = 60s;
constexpr auto kSettle = 60s;

class MonitorFeatures : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {kMosquitto, test::kOpenssl}) {
      if (::access(program, X_OK) != 0) {
        GTEST_SKIP() << program << " is not installed (scripts/setup installs mosquitto and "
                     << "openssl); the tests against a real broker are skipped";
      }
    }
    dir_ = test::MakeTestFolder("tq4_monitor_features");
    link_ = (dir_ / "tty").string();
  }
  void TearDown() override {
    if (HasFailure()) {
      test::PrintLogs(
          dir_, {"monitor.log", "monitor2.log", "monitor3.log", "mosquitto.log", "openssl.log"});
    }
    monitors_.clear();
    broker_.reset();
    sim_.reset();
    if (!dir_.empty()) {
      fs::remove_all(dir_);
    }
  }

  // A broker with a plain loopback listener on `port`, and `extra` lines.
  void StartBroker(int port, const std::string& extra = "") {
    broker_ = test::StartMosquitto(dir_, port,
                                   "persistence false\nallow_anonymous true\nlistener " +
                                       std::to_string(port) + " 127.0.0.1\n" + extra,
                                   kServerStart);
    ASSERT_TRUE(broker_);
  }

  Child& StartMonitor(const std::string& ini, std::vector<std::string> args,
                      const std::string& log = "monitor.log") {
    const fs::path iniPath = dir_ / (log + ".ini");
    std::ofstream(iniPath) << ini;
    args.insert(args.begin(), {TQ4_MONITOR_EXE, "--config", iniPath.string()});
    monitors_.push_back(std::make_unique<Child>(args, dir_ / log));
    EXPECT_TRUE(monitors_.back()->Started());
    return *monitors_.back();
  }

  void MakeCertificate(const std::string& file, const std::string& name) {
    ASSERT_TRUE(test::MakeCertificate(dir_, file, name)) << test::ReadText(dir_ / "openssl.log");
  }

  fs::path dir_;
  std::string link_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<Child> broker_;
  std::vector<std::unique_ptr<Child>> monitors_;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The totals of a state message.
std::vector<unsigned long long> Totals(const std::string& state) {
  std::vector<unsigned long long> out;
  const std::size_t at = state.find("\"totals\":[");
  if (at == std::string::npos) {
    return out;
  }
  std::istringstream in(state.substr(at + 10, state.find(']', at) - at - 10));
  std::string item;
  while (std::getline(in, item, ',')) {
    out.push_back(std::stoull(item));
  }
  return out;
}

TEST_F(MonitorFeatures, HomeAssistantDiscoveryAndCalculatedChannels) {
  devsim::Options sim;
  sim.link = link_;
  sim.address = 5;
  sim.serial = 0x1234;
  sim.counters = {65535, 2, 0, 0, 0, 0, 0, 0};
  sim.counterRate = 0;
  sim_ = std::make_unique<devsim::Simulator>(sim);
  sim_->Start();
  const int mqttPort = test::FreePort();
  StartBroker(mqttPort);
  MqttWatcher watcher(mqttPort, "#");
  ASSERT_TRUE(watcher.Connected());
  const int metricsPort = test::FreePort();
  // The adapter that comes to address 5 later was seen at 9 before: it moved
  // there and replaces none (MonitorRoster_test.cpp has the replacements).
  std::ofstream(dir_ / "tq4_roster.ini") << "[SN 4321]\nSerial=4321\nAddress=9\nPort=" << link_
                                         << "\nFirstSeen=2026-12-01T10:00:00.000+01:00\n";
  StartMonitor("[LINK]\nComPort=" + link_ +
                   "\nBaudRate=19200\n"
                   "[Calculation]\nExpr1=(X1 * 5000) /0xFFFF\nExpr2=T2 * 2\nExpr3=\nExpr4=\n"
                   "Expr5=X1 / (X3 - 0)\n"
                   "[Monitor]\nAdapters=5@0.5\nDiscovery=homeassistant\n"
                   "Channel1=Energy;kWh;energy;total_increasing\nChannel5=Ratio\n"
                   "Counter2=Water;m³;water;total_increasing;100\n",
               {"--interval", "0.2", "--timeout", "0.3", "--listen",
                "127.0.0.1:" + std::to_string(metricsPort), "--mqtt",
                "mqtt://127.0.0.1:" + std::to_string(mqttPort) + "/site"});
  Child& monitor = *monitors_.back();

  const std::string config = "homeassistant/device/tq4_1234/config";
  ASSERT_TRUE(watcher.WaitForPayload(config, "", kSettle)) << monitor.Output();
  const auto m = watcher.Last(config);
  ASSERT_TRUE(m);
  const std::string& p = m->payload;
  std::cout << "discovery payload: " << p << "\n";
  for (
      const char* part :
      {R"("device":{"identifiers":["tq4_1234"],"name":"TQ4 1234","model":"TQ4",)"
       R"("serial_number":"1234"})",
       R"("origin":{"name":"tq4-monitor","sw_version":")" TQ4_VERSION
       R"(","support_url":"https://)",
       R"("availability_mode":"all")", R"("state_topic":"site/1234/state")",
       R"("tq4_1234_total1":{"platform":"sensor","name":"Counter 1","unique_id":"tq4_1234_total1",)"
       R"("value_template":"{{ value_json.totals[0] }}","state_class":"total_increasing",)"
       R"("enabled_by_default":false,"expire_after":2})",
       // A described counter: a meter Home Assistant's Energy dashboard takes.
       R"("tq4_1234_total2":{"platform":"sensor","name":"Water","unique_id":"tq4_1234_total2",)"
       R"("value_template":"{{ value_json.totals[1] / 100 }}","unit_of_measurement":"m³",)"
       R"("device_class":"water","state_class":"total_increasing","expire_after":2})",
       R"("unique_id":"tq4_1234_total8")", R"("unique_id":"tq4_1234_status")",
       R"("tq4_1234_channel1":{"platform":"sensor","name":"Energy","unique_id":"tq4_1234_channel1",)"
       R"("value_template":"{{ value_json.channels[0] }}","unit_of_measurement":"kWh",)"
       R"("device_class":"energy","state_class":"total_increasing","expire_after":2})",
       R"("name":"Channel 2")", R"("name":"Ratio")"}) {
    EXPECT_TRUE(Has(p, part)) << part << "\nin " << p;
  }
  // Its availability is this monitor's own, and the adapter's.
  const std::string availability = R"("availability":[{"topic":")" +
                                   test::MonitorAvailability("site", link_) +
                                   R"("},{"topic":"site/1234/availability"}])";
  EXPECT_TRUE(Has(p, availability)) << availability << "\nin " << p;
  EXPECT_FALSE(Has(p, "channel3")) << "a channel without an expression has no entity";
  EXPECT_TRUE(m->retained || watcher.CountOn(config) == 1);
  {
    // A client that comes later gets it as a retained message.
    MqttWatcher late(mqttPort, config);
    ASSERT_TRUE(late.WaitForPayload(config, "", 10s));
    EXPECT_TRUE(late.Messages().front().retained);
  }

  // The channels in the state message, the metrics and the log.
  ASSERT_TRUE(watcher.WaitForPayload("site/1234/state", "", kSettle));
  EXPECT_TRUE(
      Has(watcher.Last("site/1234/state")->payload, R"("channels":[5000,4,null,null,null])"))
      << watcher.Last("site/1234/state")->payload;
  const std::string metrics = HttpGet(metricsPort, "/metrics").body;
  EXPECT_TRUE(std::regex_search(metrics,
                                std::regex(R"(tq4_channel_value\{[^}]*channel="1"[^}]*\} 5000\n)")))
      << metrics;
  EXPECT_FALSE(std::regex_search(metrics, std::regex(R"(tq4_channel_value\{[^}]*channel="5")")))
      << "a failing channel has no value";

  // Home Assistant starts: the discovery message comes again.
  const std::size_t before = watcher.CountOn(config);
  ASSERT_TRUE(watcher.Publish("homeassistant/status", "online"));
  EXPECT_TRUE(WaitUntil([&] { return watcher.CountOn(config) > before; }, kSettle));

  // The adapter stops answering: offline, and no state with smaller totals.
  sim_->SetSilent(true);
  EXPECT_TRUE(watcher.WaitForPayload("site/1234/availability", "offline", kSettle));
  sim_->SetSilent(false);
  EXPECT_TRUE(watcher.WaitForPayload("site/1234/availability", "online", kSettle,
                                     watcher.Messages().size()));

  // Another adapter at the address, not a replacement: the old device is
  // removed, the new one comes.
  sim_->SetSerial(0x4321);
  EXPECT_TRUE(watcher.WaitForPayload("homeassistant/device/tq4_4321/config", "", kSettle));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto last = watcher.Last(config);
        return last && last->payload.empty();
      },
      kSettle));
  {
    MqttWatcher late(mqttPort, "homeassistant/#");
    ASSERT_TRUE(late.WaitForPayload("homeassistant/device/tq4_4321/config", "", 10s));
    EXPECT_EQ(late.CountOn(config), 0U) << "the removed device is still retained";
  }
  {
    // The departed adapter's state goes with it; the new one's is kept.
    MqttWatcher late(mqttPort, "site/+/state");
    ASSERT_TRUE(late.WaitForPayload("site/4321/state", "", 10s));
    EXPECT_EQ(late.CountOn("site/1234/state"), 0U) << "the departed adapter's state is retained";
  }

  // Every state message: totals never went down, never a readout without
  // values; the last one is the removal.
  std::vector<unsigned long long> last;
  EXPECT_EQ(watcher.Last("site/1234/state")->payload, "");
  for (const auto& msg : watcher.Messages()) {
    if (msg.topic != "site/1234/state" || msg.payload.empty()) {
      continue;
    }
    const auto totals = Totals(msg.payload);
    ASSERT_EQ(totals.size(), 8U) << msg.payload;
    for (std::size_t k = 0; k < last.size(); ++k) {
      EXPECT_GE(totals[k], last[k]) << msg.payload;
    }
    last = totals;
  }
  // The adapter that left comes back: its device is announced again, with
  // the same ids, and the one that had the address is removed.
  const std::size_t back = watcher.Messages().size();
  sim_->SetSerial(0x1234);
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto l = watcher.Last(config);
        return l && l->payload == p;
      },
      kSettle));
  EXPECT_TRUE(watcher.WaitForPayload("site/1234/availability", "online", kSettle, back));
  EXPECT_TRUE(watcher.WaitForPayload("site/1234/state", "", kSettle, back));
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto l = watcher.Last("homeassistant/device/tq4_4321/config");
        return l && l->payload.empty();
      },
      kSettle));
  const std::string log = monitor.Output();
  // The failing expression is said once.
  const std::string said = "[Calculation] Expr5 \"X1 / (X3 - 0)\": at position";
  EXPECT_EQ(log.find(said), log.rfind(said)) << log;
  EXPECT_TRUE(Has(log, said)) << log;
  EXPECT_TRUE(Has(log, "resending the messages under homeassistant/")) << log;
}

// The availability topics a discovery message names.
std::vector<std::string> AvailabilityTopics(const std::string& config) {
  std::vector<std::string> topics;
  static const std::regex kTopic(R"re(\{"topic":"([^"]+)"\})re");
  const std::size_t at = config.find("\"availability\":[");
  const std::string list = config.substr(at, config.find(']', at) - at);
  for (std::sregex_iterator it(list.begin(), list.end(), kTopic), end; it != end; ++it) {
    topics.push_back((*it)[1]);
  }
  return topics;
}

// Two lines, a monitor each, one broker and one prefix: when one monitor
// stops, every entity of the other stays available in Home Assistant's
// sense (every availability topic its device names says "online"), and a
// restarted monitor announces its device under the same ids.
TEST_F(MonitorFeatures, TwoMonitorsUnderOnePrefixKeepTheirOwnAvailability) {
  devsim::Options simA;
  simA.link = link_;
  simA.address = 5;
  simA.serial = 0x1234;
  sim_ = std::make_unique<devsim::Simulator>(simA);
  sim_->Start();
  devsim::Options simB = simA;
  simB.link = (dir_ / "tty2").string();
  simB.serial = 0x5678;
  devsim::Simulator lineB(simB);
  lineB.Start();
  const int mqttPort = test::FreePort();
  StartBroker(mqttPort);
  MqttWatcher watcher(mqttPort, "#");
  ASSERT_TRUE(watcher.Connected());
  const auto ini = [](const std::string& link) {
    return "[LINK]\nComPort=" + link +
           "\nBaudRate=19200\n[Monitor]\nAdapters=5\n"
           "Discovery=homeassistant\n";
  };
  const std::vector<std::string> args = {"--interval", "0.2", "--mqtt",
                                         "mqtt://127.0.0.1:" + std::to_string(mqttPort) + "/site"};
  Child* a = &StartMonitor(ini(link_), args);
  Child& b = StartMonitor(ini(simB.link), args, "monitor2.log");
  const std::string configA = "homeassistant/device/tq4_1234/config";
  const std::string configB = "homeassistant/device/tq4_5678/config";
  ASSERT_TRUE(watcher.WaitForPayload(configA, "", kSettle)) << a->Output();
  ASSERT_TRUE(watcher.WaitForPayload(configB, "", kSettle)) << b.Output();
  const std::string firstA = watcher.Last(configA)->payload;
  const std::vector<std::string> topicsB = AvailabilityTopics(watcher.Last(configB)->payload);
  ASSERT_EQ(topicsB.size(), 2U) << watcher.Last(configB)->payload;
  EXPECT_EQ(topicsB[0], test::MonitorAvailability("site", simB.link));
  EXPECT_NE(topicsB[0], AvailabilityTopics(firstA).at(0)) << "two monitors share one topic";
  const auto allOnline = [&](const std::vector<std::string>& topics) {
    return std::all_of(topics.begin(), topics.end(), [&](const std::string& t) {
      const auto last = watcher.Last(t);
      return last && last->payload == "online";
    });
  };
  ASSERT_TRUE(WaitUntil([&] { return allOnline(topicsB); }, kSettle));

  // A stops: its own entities go unavailable, B's all stay available.
  EXPECT_EQ(a->Stop(), 0);
  EXPECT_TRUE(watcher.WaitForPayload(AvailabilityTopics(firstA).at(0), "offline", kSettle));
  EXPECT_TRUE(watcher.WaitForPayload("site/1234/availability", "offline", kSettle));
  const std::size_t before = watcher.Messages().size();
  ASSERT_TRUE(watcher.WaitForPayload("site/5678/state", "", kSettle, before)) << b.Output();
  EXPECT_TRUE(allOnline(topicsB)) << "B's entities show unavailable";

  // A comes back: the same device, entities and topics as before.
  a = &StartMonitor(ini(link_), args, "monitor3.log");
  ASSERT_TRUE(watcher.WaitForPayload(configA, "", kSettle, before)) << a->Output();
  EXPECT_EQ(watcher.Last(configA)->payload, firstA);
  EXPECT_TRUE(WaitUntil([&] { return allOnline(AvailabilityTopics(firstA)); }, kSettle));
  EXPECT_TRUE(allOnline(topicsB));
}

TEST_F(MonitorFeatures, MqttOverTlsChecksTheBrokersNameAndGivesAClientCertificate) {
  devsim::Options sim;
  sim.link = link_;
  sim.address = 5;
  sim.serial = 0x1234;
  sim_ = std::make_unique<devsim::Simulator>(sim);
  sim_->Start();
  MakeCertificate("server", "localhost");
  MakeCertificate("wrong", "wrong.example");
  MakeCertificate("client", "tq4-monitor");
  const int plainPort = test::FreePort();
  const int tlsPort = test::FreePort();
  const int wrongPort = test::FreePort();
  const auto listener = [&](int port, const std::string& cert) {
    return "listener " + std::to_string(port) + " 127.0.0.1\ncafile " + (dir_ / "ca.pem").string() +
           "\ncertfile " + (dir_ / (cert + ".pem")).string() + "\nkeyfile " +
           (dir_ / (cert + ".key")).string() + "\nrequire_certificate true\n";
  };
  StartBroker(plainPort, listener(tlsPort, "server") + listener(wrongPort, "wrong"));
  MqttWatcher watcher(plainPort, "#");
  ASSERT_TRUE(watcher.Connected());
  const std::string ini = "[LINK]\nComPort=" + link_ + "\nBaudRate=19200\n[Monitor]\nAdapters=5\n";
  const std::vector<std::string> files = {"--mqtt-cafile", (dir_ / "ca.pem").string(),
                                          "--mqtt-cert",   (dir_ / "client.pem").string(),
                                          "--mqtt-key",    (dir_ / "client.key").string()};

  // The broker's certificate names another host: refused, nothing published.
  // On a busy machine an attempt may fail before the handshake; the reason is
  // said again when it changes, so the certificate's is waited for.
  std::vector<std::string> args = {"--interval", "0.2", "--mqtt",
                                   "mqtts://localhost:" + std::to_string(wrongPort) + "/wrong"};
  args.insert(args.end(), files.begin(), files.end());
  Child& refused = StartMonitor(ini, args, "monitor2.log");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Has(refused.Output(), "MQTT: cannot connect to localhost:") &&
               Has(refused.Output(),
                   "name mismatch: the broker's certificate does not name localhost");
      },
      kSettle))
      << refused.Output();
  EXPECT_EQ(refused.Stop(), 0);

  // The right name, the CA of the test, a client certificate.
  args = {"--interval", "0.2", "--mqtt", "mqtts://localhost:" + std::to_string(tlsPort) + "/tls"};
  args.insert(args.end(), files.begin(), files.end());
  Child& monitor = StartMonitor(ini, args);
  ASSERT_TRUE(watcher.WaitForPayload("tls/1234/state", "", kSettle)) << monitor.Output();
  EXPECT_TRUE(watcher.WaitForPayload(test::MonitorAvailability("tls", link_), "online", kSettle));
  EXPECT_TRUE(Has(monitor.Output(), "MQTT: connected to localhost:" + std::to_string(tlsPort)))
      << monitor.Output();
  for (const auto& msg : watcher.Messages()) {
    EXPECT_NE(msg.topic.rfind("wrong/", 0), 0U) << "published past a refused certificate";
  }
  EXPECT_EQ(monitor.Stop(), 0);
  EXPECT_TRUE(watcher.WaitForPayload(test::MonitorAvailability("tls", link_), "offline", kSettle));

  // Wrong TLS usage is refused at start.
  Child& bad = StartMonitor(ini, {"--mqtt", "mqtt://localhost/x", "--mqtt-cafile", "/nonexistent"},
                            "monitor3.log");
  EXPECT_EQ(bad.WaitExit(30s), 64) << bad.Output();
  Child& missing = StartMonitor(
      ini, {"--mqtt", "mqtts://localhost/x", "--mqtt-cafile", (dir_ / "none.pem").string()},
      "monitor4.log");
  EXPECT_EQ(missing.WaitExit(30s), 1) << missing.Output();
  EXPECT_TRUE(Has(missing.Output(), "cannot read the TLS file")) << missing.Output();
}

TEST_F(MonitorFeatures, TotalsSurviveAKilledMonitor) {
  devsim::Options sim;
  sim.link = link_;
  sim.address = 5;
  sim.serial = 0x1234;
  sim.counterRate = 0;
  sim.counters.fill(0xFFFFF000U);  // near the top: they wrap when the test says
  sim_ = std::make_unique<devsim::Simulator>(sim);
  sim_->Start();
  const int mqttPort = test::FreePort();
  StartBroker(mqttPort);
  MqttWatcher watcher(mqttPort, "s/#");
  ASSERT_TRUE(watcher.Connected());
  const std::string ini = "[LINK]\nComPort=" + link_ + "\nBaudRate=19200\n[Monitor]\nAdapters=5\n";
  const std::vector<std::string> args = {
      "--interval",  "0.2",
      "--state-dir", (dir_ / "state").string(),
      "--mqtt",      "mqtt://127.0.0.1:" + std::to_string(mqttPort) + "/s"};
  constexpr unsigned long long k2p32 = 0x100000000ULL;
  const std::string path = StateFilePath((dir_ / "state").string(), link_);
  const auto stored = [&] {
    StoredState kept;
    std::string why;
    return LoadState(path, link_, kept, why) == StateLoad::Loaded && kept.count(5) != 0
               ? kept[5]
               : StoredSeries{};
  };
  const auto storedTotal = [&] { return stored().totals[0]; };
  Child& first = StartMonitor(ini, args);
  ASSERT_TRUE(WaitUntil([&] { return storedTotal() != 0; }, kSettle)) << first.Output();
  // The counters wrap; once that is written down, the monitor is killed
  // without a chance to save.
  std::array<std::uint32_t, 8> wrapped{};
  wrapped.fill(0x100);
  sim_->SetCounters(wrapped);
  ASSERT_TRUE(WaitUntil([&] { return storedTotal() >= k2p32; }, kSettle)) << first.Output();
  first.Stop(SIGKILL);
  const StoredSeries kept = stored();
  // The line comes back with the counters a little further on (a new
  // terminal: the killed monitor's exclusive hold stays on the old one
  // while the simulator keeps it open).
  sim_.reset();
  for (std::size_t k = 0; k < 8; ++k) {
    sim.counters[k] = kept.raw[k] + 500;
  }
  sim_ = std::make_unique<devsim::Simulator>(sim);
  sim_->Start();
  const std::size_t before = watcher.Messages().size();

  Child& second = StartMonitor(ini, args, "monitor2.log");
  ASSERT_TRUE(watcher.WaitForPayload("s/1234/state", "", kSettle, before)) << second.Output();
  const auto messages = watcher.Messages();
  const auto next =
      std::find_if(messages.begin() + static_cast<std::ptrdiff_t>(before), messages.end(),
                   [](const auto& m) { return m.topic == "s/1234/state"; });
  ASSERT_NE(next, messages.end());
  // The totals go on from the stored ones, past 2^32.
  const auto totals = Totals(next->payload);
  ASSERT_EQ(totals.size(), 8U) << next->payload;
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(totals[k], kept.totals[k] + 500) << next->payload;
  }
  EXPECT_GE(totals[0], k2p32);
  EXPECT_TRUE(Has(second.Output(), "adapter 5: SN=1234; its totals go on from the state file"))
      << second.Output();
  // Stopped: the file holds the last totals.
  EXPECT_EQ(second.Stop(), 0);
  EXPECT_GE(storedTotal(), Totals(watcher.Last("s/1234/state")->payload).at(0));
}

}  // namespace
}  // namespace tq4::monitor
