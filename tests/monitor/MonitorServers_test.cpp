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

#include "MonitorServers.h"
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
                (dir_ / "csv").string(), "--no-state"});
  ASSERT_TRUE(WaitUntil([&] { return HttpGet(metricsPort, "/metrics").status == 200; }, 30s))
      << monitor_->Output();
  StartPrometheus({metricsPort});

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
  ASSERT_TRUE(WaitForValue(R"(tq4_pulses_total{address="5",channel="1"})", [&](double v) {
    return v >= k2p32 + 2000;
  })) << "no wrap seen";
  EXPECT_TRUE(
      WaitForValue(R"(tq4_pulses_raw{address="5",channel="1"})", [](double v) { return v < 1e6; }));
  EXPECT_TRUE(WaitForValue(R"(tq4_resets_total{address="5",channel="1"})",
                           [](double v) { return v == 0; }));
  // The adapter is reset: the reset is counted and the total still grows.
  sim_->ResetCounters();
  ASSERT_TRUE(WaitForValue(R"(tq4_resets_total{address="5",channel="8"})", [](double v) {
    return v == 1;
  })) << "no reset seen";
  EXPECT_TRUE(WaitForValue(R"(tq4_pulses_total{address="5",channel="1"})",
                           [&](double v) { return v >= k2p32 + 2000; }));
  EXPECT_TRUE(WaitForValue(R"(tq4_readout_duration_seconds_count{address="5"})",
                           [](double v) { return v >= 3; }));

  // Retained MQTT state of each adapter that answers, and who is online.
  ASSERT_TRUE(watcher.WaitForPayload(test::MonitorAvailability("site", link_), "online", 30s));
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
  // The settings have no [Calculation]: no channel, none served.
  EXPECT_NE(state->payload.find("\"channels\":[null,null,null,null,null]"), std::string::npos)
      << state->payload;
  EXPECT_EQ(HttpGet(metricsPort, "/metrics").body.find("tq4_channel_value{"), std::string::npos);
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
  EXPECT_TRUE(WaitForNone(R"(tq4_pulses_total{serial="1234"})"));
  EXPECT_TRUE(WaitForValue(R"(tq4_pulses_total{address="5",serial="4321",channel="1"})",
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
  EXPECT_TRUE(
      watcher.WaitForPayload(test::MonitorAvailability("site", link_), "offline", 10s, before));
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
  EXPECT_NE(csv.find("," + link_ + ",5,OK,0x1234,"), std::string::npos);
  EXPECT_NE(csv.find("," + link_ + ",5,OK,0x4321,"), std::string::npos);
  EXPECT_NE(csv.find("," + link_ + ",9,Timeout,,"), std::string::npos);
  const std::string log = monitor_->Output();
  EXPECT_NE(log.find("MQTT: connected to 127.0.0.1:" + std::to_string(mqttPort)), std::string::npos)
      << log;
  EXPECT_NE(log.find("adapter 9 does not answer"), std::string::npos) << log;
  // --no-state: no state folder was made, not even the default one.
  EXPECT_FALSE(fs::exists(dir_ / "xdg-state"));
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
                "mqtt://127.0.0.1:" + std::to_string(mqttPort) + "/b", "--discovery", "ha"},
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
  {
    MqttWatcher watcher(mqttPort, "#", "tq4", secret);
    ASSERT_TRUE(watcher.Connected());
    ASSERT_TRUE(watcher.WaitForPayload("b/1234/state", "", 90s)) << monitor_->Output();
    EXPECT_TRUE(watcher.WaitForPayload(test::MonitorAvailability("b", link_), "online", 10s));
    EXPECT_TRUE(watcher.WaitForPayload("b/1234/availability", "online", 10s));
    EXPECT_TRUE(watcher.WaitForPayload("ha/device/tq4_1234/config", "", 10s));
  }

  // The broker restarts and has lost every retained message: polling goes
  // on meanwhile, and the monitor connects again and gives the broker the
  // state, the availability and the discovery message again.
  broker_.reset();
  const int okBefore = okReadouts();
  ASSERT_TRUE(WaitUntil([&] { return okReadouts() >= okBefore + 5; }, 30s)) << monitor_->Output();
  StartBroker(mqttPort, "tq4", secret);
  MqttWatcher watcher(mqttPort, "#", "tq4", secret);
  ASSERT_TRUE(watcher.Connected());
  EXPECT_TRUE(watcher.WaitForPayload("b/1234/state", "", 90s)) << monitor_->Output();
  EXPECT_TRUE(watcher.WaitForPayload("b/1234/availability", "online", 30s));
  EXPECT_TRUE(watcher.WaitForPayload(test::MonitorAvailability("b", link_), "online", 30s));
  EXPECT_TRUE(watcher.WaitForPayload("ha/device/tq4_1234/config", "", 30s));

  // Killed outright: the broker's last will says the monitor is offline.
  const std::size_t before = watcher.Messages().size();
  monitor_->Stop(SIGKILL);
  EXPECT_TRUE(
      watcher.WaitForPayload(test::MonitorAvailability("b", link_), "offline", 30s, before));
  const std::string log = monitor_->Output();
  EXPECT_NE(log.find("MQTT: cannot connect to 127.0.0.1:" + std::to_string(mqttPort)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("MQTT: connected"), std::string::npos) << log;
  EXPECT_NE(log.find("MQTT: connection to 127.0.0.1:" + std::to_string(mqttPort) + " lost"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(secret), std::string::npos) << "the password was logged";
}

}  // namespace
}  // namespace tq4::monitor

namespace tq4::monitor {
namespace {

// The metrics server among slow HTTP clients: each sends a byte a tenth of a
// second and never finishes its request. Scrapes still get their answer, the
// page at / and HEAD answer, and SIGTERM ends the monitor within a second.
TEST_F(MonitorServers, SlowHttpClientsShutOutNoScrapeAndHoldUpNoStop) {
  devsim::Options sim;
  sim.link = link_;
  sim.address = 5;
  sim.serial = 0x1234;
  StartSim(sim);
  const int metricsPort = test::FreePort();
  StartMonitor("[LINK]\nComPort=" + link_ + "\nBaudRate=19200\n",
               {"--adapters", "5", "--interval", "0.2", "--listen",
                "127.0.0.1:" + std::to_string(metricsPort)});
  ASSERT_TRUE(WaitUntil([&] { return HttpGet(metricsPort, "/metrics").status == 200; }, 30s))
      << monitor_->Output();

  // The landing page links the metrics; HEAD answers without a body.
  const auto page = HttpGet(metricsPort, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<a href=\"/metrics\">"), std::string::npos) << page.body;
  const auto head = HttpGet(metricsPort, "/metrics", "HEAD");
  EXPECT_EQ(head.status, 200) << head.head;
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(HttpGet(metricsPort, "/", "HEAD").status, 200);
  EXPECT_EQ(HttpGet(metricsPort, "/nothing").status, 404);
  EXPECT_EQ(HttpGet(metricsPort, "/metrics", "POST").status, 405);
  // A request head of a megabyte is refused, and the server goes on.
  EXPECT_EQ(HttpGet(metricsPort, "/" + std::string(1 << 20, 'x')).status, 431);
  {
    // More open connections than the server keeps: the oldest unfinished ones go.
    test::SlowClients crowd(metricsPort, 400, 100ms);
    EXPECT_TRUE(WaitUntil([&] { return crowd.Reconnects() >= 100; }, 30s)) << crowd.Reconnects();
    EXPECT_EQ(HttpGet(metricsPort, "/metrics").status, 200);
  }

  // The conventions: build info, the last success, no sample timestamps.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return HttpGet(metricsPort, "/metrics").body.find("tq4_last_success_timestamp_seconds{") !=
               std::string::npos;
      },
      30s));
  const std::string body = HttpGet(metricsPort, "/metrics").body;
  EXPECT_TRUE(std::regex_search(body, std::regex(R"(\ntq4_build_info\{version="[0-9.]+"\} 1\n)")))
      << body;
  std::smatch last;
  ASSERT_TRUE(std::regex_search(
      body, last,
      std::regex(
          R"(\ntq4_last_success_timestamp_seconds\{address="5",port="[^"]*",serial="1234"\} ([0-9.e+]+)\n)")))
      << body;
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(std::stod(last[1]), now, 60);
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') {
      // name{labels} value, and no third field (a timestamp)
      EXPECT_TRUE(std::regex_match(line, std::regex(R"([a-z_0-9]+(\{[^}]*\})? \S+)"))) << line;
    }
  }

  // 50 slow clients, more than any pool of workers would have.
  test::SlowClients slow(metricsPort, 50, 100ms);
  for (int i = 0; i < 10; ++i) {
    const auto start = Clock::now();
    const auto reply = HttpGet(metricsPort, "/metrics");
    EXPECT_EQ(reply.status, 200) << "scrape " << i;
    // Prometheus' default scrape time-out is 10 s.
    EXPECT_LT(Clock::now() - start, 10s) << "scrape " << i;
  }
  // The slow ones are shown the door after the request time-out, and come back.
  EXPECT_TRUE(WaitUntil([&] { return slow.Reconnects() >= 50; }, 30s)) << slow.Reconnects();
  EXPECT_EQ(HttpGet(metricsPort, "/metrics").status, 200);

  const auto stopAt = Clock::now();
  ::kill(monitor_->Pid(), SIGTERM);
  const auto code = monitor_->WaitExit(10s);
  const auto took = Clock::now() - stopAt;
  ASSERT_TRUE(code) << "tq4-monitor did not stop";
  EXPECT_EQ(*code, 0) << monitor_->Output();
  EXPECT_LT(took, test::Scaled(1s)) << std::chrono::duration<double>(took).count() << " s";
}

}  // namespace
}  // namespace tq4::monitor

namespace tq4::monitor {
namespace {

// Bad settings end tq4-monitor at once with status 64 and the reason, before
// the port is opened; no server is needed for these.
TEST(MonitorProgram, BadSettingsEndTheRunWithTheReason) {
  const fs::path dir = fs::temp_directory_path() / ("tq4_monitor_bad_" + std::to_string(getpid()));
  fs::create_directories(dir);
  struct Case {
    std::string ini;
    std::string reason;
  };
  const std::string link = "[LINK]\nComPort=/dev/null\n";
  const Case cases[] = {
      {"[LINK]\nComPort=/dev/null\nBaudRate=0\n[Monitor]\nAdapters=5\n",
       "[LINK] BaudRate=0: the baud rate must be above 0"},
      {"[LINK]\nComPort=/dev/null\nBaudRate=-5\n[Monitor]\nAdapters=5\n",
       "[LINK] BaudRate=-5: the baud rate must be above 0"},
      {link + "[Monitor]\nAdapters=5\nTimeout=1e-300\n",
       "[Monitor] Timeout needs a number of seconds (at least 0.001"},
      {link + "[Monitor]\nAdapters=5\nMqtt=mqtt://127.0.0.1/$SYS/tq4\n",
       "[Monitor] Mqtt has a topic prefix beginning with $"},
      // Home Assistant would drop these entities without a word.
      {link + "[Monitor]\nAdapters=5\nChannel3=Water;m3;water;total_increasing\n",
       "[Monitor] Channel3: Home Assistant takes m³, L, ft³, CCF, MCF, gal for device_class "
       "water, not \"m3\""},
      {link + "[Monitor]\nAdapters=5\nCounter4=Energy;kW;energy;total_increasing;1000\n",
       "[Monitor] Counter4: Home Assistant takes J, kJ, MJ"},
      {link + "[Monitor]\nAdapters=5\nChannel1=Heat;kWh;heat;total\n",
       "[Monitor] Channel1: Home Assistant knows no device_class \"heat\""},
      // Written by the window in code page 1251: still the unit power takes not.
      {link + "[Monitor]\nAdapters=5\nChannel2=\xCC\xEE\xF9\xED\xEE\xF1\xF2\xFC;"
              "\xEA\xC2\xF2;power;measurement\n",
       "[Monitor] Channel2: Home Assistant takes mW, W, kW, MW, GW, TW for device_class power, "
       "not \"кВт\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    std::ofstream(dir / "bad.ini", std::ios::trunc) << c.ini;
    Child run({TQ4_MONITOR_EXE, "--config", (dir / "bad.ini").string()}, dir / "out.log");
    EXPECT_EQ(run.WaitExit(30s), 64);
    const std::string out = run.Output();
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tq4::monitor

namespace tq4::monitor {
namespace {

// A cloned configuration: two adapters with one serial number. Each keeps
// topics of its own, and the collision is said once.
TEST_F(MonitorServers, TwoAdaptersWithOneSerialGetTopicsOfTheirOwn) {
  devsim::Options sim;
  sim.link = link_;
  sim.address = 5;
  sim.serial = 0x1234;
  sim.others.push_back({7, 0x1234, 0xC000, 0});
  StartSim(sim);
  const int mqttPort = test::FreePort();
  StartBroker(mqttPort);
  MqttWatcher watcher(mqttPort, "c/#");
  ASSERT_TRUE(watcher.Connected());
  StartMonitor("[LINK]\nComPort=" + link_ + "\nBaudRate=19200\n",
               {"--adapters", "5,7", "--interval", "0.2", "--mqtt",
                "mqtt://127.0.0.1:" + std::to_string(mqttPort) + "/c"});
  ASSERT_TRUE(watcher.WaitForPayload("c/1234-7/availability", "online", 30s)) << monitor_->Output();
  ASSERT_TRUE(watcher.WaitForPayload("c/1234/availability", "online", 30s));
  // Several rounds, so that a flapping availability would show.
  const std::size_t after = watcher.Messages().size();
  ASSERT_TRUE(watcher.WaitFor(
      [after](const auto& all) {
        return std::count_if(all.begin() + static_cast<std::ptrdiff_t>(after), all.end(),
                             [](const auto& m) { return m.topic == "c/1234-7/state"; }) >= 5;
      },
      30s));
  for (const auto& m : watcher.Messages()) {
    if (m.topic == "c/1234/state") {
      EXPECT_NE(m.payload.find("\"address\":5,"), std::string::npos) << m.payload;
    } else if (m.topic == "c/1234-7/state") {
      EXPECT_NE(m.payload.find("\"address\":7,"), std::string::npos) << m.payload;
    } else if (m.topic == "c/1234/availability" || m.topic == "c/1234-7/availability") {
      EXPECT_EQ(m.payload, "online") << m.topic;  // never flaps
    }
  }
  const std::string log = monitor_->Output();
  const std::string said =
      "MQTT: adapters at 5 and 7 both have SN=1234; the one at 7 publishes under c/1234-7/";
  const std::size_t first = log.find(said);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(said, first + 1), std::string::npos) << "said more than once:\n" << log;
}

}  // namespace
}  // namespace tq4::monitor
