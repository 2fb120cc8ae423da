// What tq4-monitor sends over MQTT, as a real mosquitto and a JSON parser
// (jq) take it: a message the library refuses never holds up the others;
// topic prefixes the broker would refuse stop the start; two adapters with
// one serial are two Home Assistant devices whose ids stay across a restart
// and whose one's serial change never removes the other; settings text in
// code page 1251 arrives as UTF-8; TLS files that can never work stop the
// start with their reason, and a broker's certificate of an unknown issuer,
// or one that has expired (faketime), is refused with its reason.
//
// Skipped with a note when mosquitto, jq or openssl is not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "Servers.h"
#include "devsim/Simulator.h"
#include "monitor/MqttPublisher.h"
#include "platform/Cp1251.h"

namespace tq4::monitor {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::MqttWatcher;
using test::WaitUntil;
using namespace std::chrono_literals;

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";
constexpr const char* kJq = "/usr/bin/jq";
constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr auto kServerStart = 60s;
constexpr auto kSettle = 60s;

class MonitorMqtt : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {kMosquitto, kJq, kOpenssl}) {
      if (::access(program, X_OK) != 0) {
        GTEST_SKIP() << program << " is not installed (scripts/setup installs mosquitto, jq "
                     << "and openssl); the tests against a real broker are skipped";
      }
    }
    dir_ = test::MakeTestFolder("tq4_monitor_mqtt");
    link_ = (dir_ / "tty").string();
  }
  void TearDown() override {
    if (HasFailure()) {
      test::PrintLogs(dir_, {"monitor.log", "monitor2.log", "mosquitto.log", "run.log"});
    }
    monitors_.clear();
    broker_.reset();
    sim_.reset();
    if (!dir_.empty()) {
      fs::remove_all(dir_);
    }
  }

  void StartBroker(int port) {
    broker_ = test::StartMosquitto(dir_, port,
                                   "persistence false\nallow_anonymous true\nlistener " +
                                       std::to_string(port) + " 127.0.0.1\n",
                                   kServerStart);
    ASSERT_TRUE(broker_);
  }

  Child& StartMonitor(const std::string& ini, std::vector<std::string> args,
                      const std::string& log = "monitor.log") {
    const fs::path iniPath = dir_ / (log + ".ini");
    std::ofstream(iniPath, std::ios::binary) << ini;
    args.insert(args.begin(), {TQ4_MONITOR_EXE, "--config", iniPath.string()});
    monitors_.push_back(std::make_unique<Child>(args, dir_ / log));
    EXPECT_TRUE(monitors_.back()->Started());
    return *monitors_.back();
  }

  // Runs `args` to its end; its exit status.
  std::optional<int> Run(const std::vector<std::string>& args) {
    Child run(args, dir_ / "run.log");
    return run.WaitExit(60s);
  }

  // `filter` of jq applied to `json`: its output, or "invalid" when jq does
  // not take the text as JSON.
  std::string Jq(const std::string& json, const std::string& filter) {
    std::ofstream(dir_ / "in.json", std::ios::binary) << json;
    Child run({"/bin/sh", "-c", std::string("exec ") + kJq + " -j \"$0\" < \"$1\"", filter,
               (dir_ / "in.json").string()},
              dir_ / "jq.out");
    const auto code = run.WaitExit(60s);
    return code == 0 ? run.Output() : std::string("invalid");
  }

  fs::path dir_;
  std::string link_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<Child> broker_;
  std::vector<std::unique_ptr<Child>> monitors_;
};

// Topics the library refuses (they sort first) are dropped and said once;
// every other message still goes out.
TEST_F(MonitorMqtt, ARefusedMessageHoldsUpNoOther) {
  const int port = test::FreePort();
  StartBroker(port);
  MqttWatcher watcher(port, "t/#");
  ASSERT_TRUE(watcher.Connected());
  MqttPublisher publisher({"127.0.0.1", port, "t", false}, std::nullopt);
  publisher.SetInstance("/dev/ttyUSB0", "pi-hall");
  std::mutex mutex;
  std::vector<std::string> said;
  publisher.OnMessage = [&](const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex);
    said.push_back(text);
  };
  std::string error;
  ASSERT_TRUE(publisher.Start(error)) << error;
  publisher.Publish("t/+", "refused");     // a wildcard
  publisher.Publish("t/#/x", "refused");   // another
  publisher.Publish("t/\xC3", "refused");  // not UTF-8
  publisher.Publish("t/ok", "sent");
  ASSERT_TRUE(watcher.WaitForPayload("t/ok", "sent", kSettle));
  ASSERT_TRUE(
      watcher.WaitForPayload("t/monitor/pi_hall_dev_ttyUSB0/availability", "online", kSettle));
  // Later messages go too, and the refused ones are not said again.
  publisher.Publish("t/+", "refused again");
  publisher.Publish("t/later", "sent");
  ASSERT_TRUE(watcher.WaitForPayload("t/later", "sent", kSettle));
  publisher.Stopping();
  const std::lock_guard<std::mutex> lock(mutex);
  std::size_t refusals = 0;
  for (const std::string& line : said) {
    refusals += line.find("the MQTT library refuses the message on t/+") != std::string::npos;
  }
  EXPECT_EQ(refusals, 1U);
  for (const auto& m : watcher.Messages()) {
    EXPECT_NE(m.payload.rfind("refused", 0), 0U) << m.topic;
  }
}

// A password over mqtt:// to another machine is said; to this one it is not.
TEST(MqttPublisherWarning, APasswordInClearToAnotherHostIsSaid) {
  for (const auto& [host, warned] : {std::pair<std::string, bool>{"192.0.2.7", true},
                                     {"broker.example", true},
                                     {"127.0.0.1", false},
                                     {"localhost", false}}) {
    MqttPublisher publisher({host, 1, "w", false}, MqttCredentials{"u", "secret"});
    std::string said;
    std::mutex mutex;
    publisher.OnMessage = [&](const std::string& text) {
      const std::lock_guard<std::mutex> lock(mutex);
      said += text + "\n";
    };
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    publisher.Stopping();
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(said.find("in clear text") != std::string::npos, warned) << host << "\n" << said;
    EXPECT_EQ(said.find("secret"), std::string::npos);
  }
}

TEST_F(MonitorMqtt, TopicPrefixesTheBrokerWouldRefuseStopTheStart) {
  const std::string head = "[LINK]\nComPort=" + link_ + "\n[Monitor]\nAdapters=5\n";
  struct Case {
    std::string lines;
    std::string reason;
  };
  const Case cases[] = {
      {"Mqtt=mqtt://127.0.0.1/tq4\nDiscovery=ha\xFF\n",
       "[Monitor] Discovery has a topic prefix that is not valid UTF-8"},
      // "ha" followed by code page 1251 text
      {"Mqtt=mqtt://127.0.0.1/tq4\nDiscovery=ha/\xEF\xEB\xE0\xED\xF2\n",
       "[Monitor] Discovery has a topic prefix that is not valid UTF-8"},
      {"Mqtt=mqtt://127.0.0.1/tq4\nDiscovery=$ha\n",
       "[Monitor] Discovery has a topic prefix beginning with $"},
      {"Mqtt=mqtt://127.0.0.1/tq4\nDiscovery=ha/\x01x\n",
       "[Monitor] Discovery has a topic prefix with a control character"},
      {"Mqtt=mqtt://127.0.0.1/tq4\nDiscovery=ha/+\n", "[Monitor] Discovery needs a topic prefix"},
      {"Mqtt=mqtt://127.0.0.1/t\xC3q\n",
       "[Monitor] Mqtt has a topic prefix that is not valid UTF-8"},
      {"Mqtt=mqtt://127.0.0.1/a/#\n", "[Monitor] Mqtt has a topic prefix with a wildcard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Child& run = StartMonitor(head + c.lines, {});
    EXPECT_EQ(run.WaitExit(30s), 64);
    EXPECT_NE(run.Output().find(c.reason), std::string::npos) << run.Output();
  }
  // The same on the command line.
  Child& run = StartMonitor(head, {"--mqtt", "mqtt://127.0.0.1/x", "--discovery", "h\xFF"});
  EXPECT_EQ(run.WaitExit(30s), 64);
  EXPECT_NE(run.Output().find("--discovery has a topic prefix that is not valid UTF-8"),
            std::string::npos)
      << run.Output();
}

// Every config topic with a payload in `messages`, and how many times each
// was removed.
std::pair<std::set<std::string>, std::map<std::string, int>> Configs(
    const std::vector<MqttWatcher::Message>& messages) {
  std::set<std::string> sent;
  std::map<std::string, int> removed;
  for (const auto& m : messages) {
    if (m.topic.rfind("homeassistant/device/", 0) == 0) {
      if (m.payload.empty()) {
        ++removed[m.topic];
      } else {
        sent.insert(m.topic);
      }
    }
  }
  return {sent, removed};
}

// Two adapters with one serial: two devices, with ids that do not collide
// and stay across a restart; one of them changing serial removes its own
// device only. A channel name in code page 1251 arrives in UTF-8, and every
// message is JSON that jq takes.
TEST_F(MonitorMqtt, ClonedSerialsAreTwoDevicesAndTextIsUtf8) {
  devsim::Options sim;
  sim.link = link_;
  sim.address = 5;
  sim.serial = 0x1234;
  sim.others.push_back({7, 0x1234, 0xC000, 0});
  sim_ = std::make_unique<devsim::Simulator>(sim);
  sim_->Start();
  const int port = test::FreePort();
  StartBroker(port);
  MqttWatcher watcher(port, "#");
  ASSERT_TRUE(watcher.Connected());
  // "Энергия" and "кВт·ч" in code page 1251 (· is 0xB7), as the window writes
  // them; the expression names a Cyrillic variable, in UTF-8.
  const std::string ini = "[LINK]\nComPort=" + link_ +
                          "\nBaudRate=19200\n[Calculation]\nExpr1=X1 * 2\nExpr2=Т1 + 1\n"
                          "[Monitor]\nAdapters=5,7\nDiscovery=homeassistant\n"
                          "Channel1=\xDD\xED\xE5\xF0\xE3\xE8\xFF;\xEA\xC2\xF2\xB7\xF7\n";
  const std::vector<std::string> args = {
      "--interval",  "0.2",
      "--state-dir", (dir_ / "state").string(),
      "--mqtt",      "mqtt://127.0.0.1:" + std::to_string(port) + "/c"};
  Child& first = StartMonitor(ini, args);
  const std::string owner = "homeassistant/device/tq4_1234/config";
  std::string line;
  for (const char ch : link_) {
    line += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
  }
  line.erase(0, line.find_first_not_of('_'));
  const std::string cloneId = "tq4_1234_" + line + "_7";
  const std::string clone = "homeassistant/device/" + cloneId + "/config";
  ASSERT_TRUE(watcher.WaitForPayload(owner, "", kSettle)) << first.Output();
  ASSERT_TRUE(watcher.WaitForPayload(clone, "", kSettle)) << first.Output();
  ASSERT_TRUE(watcher.WaitForPayload("c/1234-7/state", "", kSettle));
  const std::string o = watcher.Last(owner)->payload;
  const std::string c = watcher.Last(clone)->payload;
  EXPECT_EQ(Jq(o, ".device.identifiers[0] + \" \" + .state_topic"), "tq4_1234 c/1234/state");
  EXPECT_EQ(Jq(c, ".device.identifiers[0] + \" \" + .state_topic"), cloneId + " c/1234-7/state");
  EXPECT_EQ(Jq(c, ".availability[1].topic"), "c/1234-7/availability");
  EXPECT_EQ(Jq(c, "[.components[] | .unique_id] | map(startswith(\"" + cloneId + "_\")) | all"),
            "true");
  EXPECT_EQ(Jq(o,
               ".components.tq4_1234_channel1.name + \";\" + "
               ".components.tq4_1234_channel1.unit_of_measurement"),
            "Энергия;кВт·ч");

  // Restarted while the adapter at 5 does not answer: the one at 7 keeps its own
  // topics and id (the state file says who had the serial), and no device
  // is removed.
  EXPECT_EQ(first.Stop(), 0);
  sim_->SetAddress(9);  // no answer at 5
  const std::size_t before = watcher.Messages().size();
  Child& second = StartMonitor(ini, args, "monitor2.log");
  ASSERT_TRUE(watcher.WaitForPayload(clone, "", kSettle, before)) << second.Output();
  ASSERT_TRUE(watcher.WaitForPayload("c/1234-7/state", "", kSettle, before));
  sim_->SetAddress(5);
  ASSERT_TRUE(watcher.WaitForPayload(owner, "", kSettle, before)) << second.Output();
  {
    const auto all = watcher.Messages();
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i].topic == "c/1234/state") {
        EXPECT_NE(all[i].payload.find("\"address\":5,"), std::string::npos) << all[i].payload;
      }
    }
  }
  // The failing expression's message shows its Cyrillic name as written.
  ASSERT_TRUE(
      WaitUntil([&] { return second.Output().find("Expr2") != std::string::npos; }, kSettle));
  EXPECT_NE(second.Output().find("Expr2 \"Т1 + 1\""), std::string::npos) << second.Output();

  // The owner of the serial gets another one: its device goes, the clone's stays.
  sim_->SetSerial(0x4321);
  ASSERT_TRUE(watcher.WaitForPayload("homeassistant/device/tq4_4321/config", "", kSettle));
  ASSERT_TRUE(
      WaitUntil([&] { return Configs(watcher.Messages()).second.count(owner) != 0; }, kSettle));
  const std::size_t later = watcher.Messages().size();
  ASSERT_TRUE(watcher.WaitFor(
      [later](const auto& all) {
        return std::count_if(all.begin() + static_cast<std::ptrdiff_t>(later), all.end(),
                             [](const auto& m) { return m.topic == "c/1234-7/state"; }) >= 5;
      },
      kSettle));
  const auto [sent, removed] = Configs(watcher.Messages());
  EXPECT_EQ(removed.count(clone), 0U) << "the clone's device was removed";
  EXPECT_EQ(sent, (std::set<std::string>{owner, clone, "homeassistant/device/tq4_4321/config"}));

  // Every message is JSON (or a plain word), in UTF-8.
  for (const auto& m : watcher.Messages()) {
    if (m.payload.empty() || m.payload == "online" || m.payload == "offline") {
      continue;
    }
    EXPECT_NE(Jq(m.payload, "type"), "invalid") << m.topic << ": " << m.payload;
  }
}

// TLS files that can never work stop the start, with the reason: a key with
// a pass phrase, a CA "file" that is a directory, a key of another
// certificate.
TEST_F(MonitorMqtt, TlsFilesThatCanNeverWorkStopTheStart) {
  const auto at = [&](const std::string& f) { return (dir_ / f).string(); };
  for (const std::string name : {"a", "b"}) {
    ASSERT_EQ(Run({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", at(name + ".key"), "-out",
                   at(name + ".pem"), "-days", "2", "-subj", "/CN=" + name}),
              0);
  }
  ASSERT_EQ(Run({kOpenssl, "pkey", "-in", at("a.key"), "-aes256", "-passout", "pass:x", "-out",
                 at("locked.key")}),
            0);
  fs::create_directories(dir_ / "cadir");
  const std::string ini = "[LINK]\nComPort=" + link_ + "\n[Monitor]\nAdapters=5\n";
  struct Case {
    std::vector<std::string> files;
    std::string reason;
  };
  const Case cases[] = {
      {{"--mqtt-cert", at("a.pem"), "--mqtt-key", at("locked.key")},
       "the TLS key " + at("locked.key") + " is protected by a pass phrase"},
      {{"--mqtt-cafile", at("cadir")}, "the TLS file " + at("cadir") + " is a directory"},
      {{"--mqtt-cafile", at("a.key")}, "the TLS CA file " + at("a.key") + " holds no PEM"},
      {{"--mqtt-cert", at("a.pem"), "--mqtt-key", at("b.key")},
       "the TLS key " + at("b.key") + " does not belong to the certificate"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--mqtt", "mqtts://localhost:1/x"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    Child& run = StartMonitor(ini, args);
    EXPECT_EQ(run.WaitExit(30s), 1) << run.Output();
    EXPECT_NE(run.Output().find(c.reason), std::string::npos) << run.Output();
  }

  // A broker whose certificate no trusted CA signed: the refusal says so.
  ASSERT_EQ(
      Run({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
           "-nodes", "-keyout", at("self.key"), "-out", at("self.pem"), "-days", "2", "-subj",
           "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"}),
      0);
  ::chmod(at("self.key").c_str(), 0644);
  const int plain = test::FreePort();
  const int tls = test::FreePort();
  broker_ = test::StartMosquitto(dir_, plain,
                                 "persistence false\nallow_anonymous true\nlistener " +
                                     std::to_string(plain) + " 127.0.0.1\nlistener " +
                                     std::to_string(tls) + " 127.0.0.1\ncertfile " +
                                     at("self.pem") + "\nkeyfile " + at("self.key") + "\n",
                                 kServerStart);
  ASSERT_TRUE(broker_);
  Child& refused = StartMonitor(
      ini,
      {"--mqtt", "mqtts://localhost:" + std::to_string(tls) + "/x", "--mqtt-cafile", at("a.pem")},
      "monitor2.log");
  EXPECT_TRUE(WaitUntil(
      [&] {
        return refused.Output().find(
                   "unknown issuer: the broker's certificate is not signed by "
                   "a CA that is trusted") != std::string::npos;
      },
      kSettle))
      << refused.Output();

  // The same certificate, trusted, seen from three days on: it has expired
  // (faketime moves the monitor's calendar, not its steady clock).
  // faketime's library is preloaded into the monitor itself rather than through
  // the faketime program, which runs it as a child: a SIGTERM to that program
  // would leave the monitor running after the test.
  const char* const kFaketimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (::access(kFaketimeLibrary, R_OK) != 0) {
    GTEST_SKIP() << "faketime is not installed (scripts/setup installs it); the expired "
                    "certificate is not tried";
  }
  const fs::path iniPath = dir_ / "expired.ini";
  std::ofstream(iniPath) << ini;
  Child expired(
      {TQ4_MONITOR_EXE, "--config", iniPath.string(), "--mqtt",
       "mqtts://localhost:" + std::to_string(tls) + "/x", "--mqtt-cafile", at("self.pem")},
      dir_ / "monitor3.log",
      // A sanitizer build takes faketime's library loaded before its own.
      {std::string("LD_PRELOAD=") + kFaketimeLibrary, "FAKETIME=+3d",
       "FAKETIME_DONT_FAKE_MONOTONIC=1",
       "ASAN_OPTIONS=" +
           std::string(std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "") +
           ":verify_asan_link_order=0"});
  EXPECT_TRUE(WaitUntil(
      [&] {
        return expired.Output().find("expired: the broker's certificate is past its end date") !=
               std::string::npos;
      },
      kSettle))
      << expired.Output();
}

// A port whose name is code page 1251 bytes (as the window writes ComPort):
// the monitor opens it by those bytes, and names it in UTF-8 in the MQTT
// state (jq reads it), in the Prometheus labels (a real Prometheus reads
// them), in the CSV lines and in its log.
TEST_F(MonitorMqtt, APortNamedInCodePage1251IsNamedInUtf8Everywhere) {
  if (::access("/usr/bin/prometheus", X_OK) != 0) {
    GTEST_SKIP() << "prometheus is not installed (scripts/setup installs it)";
  }
  const std::string bytes = (dir_ / "tty\xCF\xEE\xF0\xF2").string();  // "ttyПорт"
  const std::string shown = (dir_ / "ttyПорт").string();
  devsim::Options sim;
  sim.link = bytes;
  sim.address = 5;
  sim.serial = 0x1234;
  sim_ = std::make_unique<devsim::Simulator>(sim);
  sim_->Start();
  const int port = test::FreePort();
  StartBroker(port);
  MqttWatcher watcher(port, "u/#");
  ASSERT_TRUE(watcher.Connected());
  const int metricsPort = test::FreePort();
  Child& monitor = StartMonitor(
      "[LINK]\nComPort=" + bytes + "\nBaudRate=19200\n",
      {"--adapters", "5", "--interval", "0.2", "--mqtt",
       "mqtt://127.0.0.1:" + std::to_string(port) + "/u", "--listen",
       "127.0.0.1:" + std::to_string(metricsPort), "--csv-dir", (dir_ / "csv").string()});
  ASSERT_TRUE(watcher.WaitForPayload("u/1234/state", "", kSettle)) << monitor.Output();
  EXPECT_EQ(Jq(watcher.Last("u/1234/state")->payload, ".port"), shown);
  int promPort = 0;
  auto prometheus = test::StartPrometheus(dir_, metricsPort, promPort, kServerStart);
  ASSERT_TRUE(prometheus);
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto up = test::PromQuery(promPort, "tq4_up{address=\"5\"}");
        return up.size() == 1 &&
               up[0].first.find("\"port\":\"" + shown + "\"") != std::string::npos;
      },
      kSettle))
      << test::HttpGet(metricsPort, "/metrics").body;
  EXPECT_EQ(monitor.Stop(), 0);
  for (const auto& entry : fs::directory_iterator(dir_ / "csv")) {
    const std::string csv = test::ReadText(entry.path());
    EXPECT_TRUE(IsUtf8(csv)) << csv;
    EXPECT_NE(csv.find("," + shown + ",5,"), std::string::npos) << csv;
  }
  const std::string log = monitor.Output();
  EXPECT_TRUE(IsUtf8(log)) << log;
  EXPECT_NE(log.find("polling 5 on " + shown), std::string::npos) << log;
  prometheus.reset();
}

}  // namespace
}  // namespace tq4::monitor
