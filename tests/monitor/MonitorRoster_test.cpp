// tq4-monitor and the roster of adapters (tq4_roster.ini beside its settings
// file), seen by the receivers: a real Prometheus scraping the monitor, a
// real mosquitto carrying the Home Assistant discovery messages, promtool's
// lint of a scrape, and the roster file as ReadRoster reads it back.
//
// Skipped with a note when mosquitto, prometheus, promtool or jq is not
// installed (scripts/setup installs them).
#include <gtest/gtest.h>

#include <filesystem>

#include "MonitorServers.h"
#include "app/Roster.h"
#include "devsim/Simulator.h"
#include "monitor/MonitorRoster.h"

namespace tq4::monitor {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::HttpGet;
using test::MqttWatcher;
using test::WaitUntil;
using namespace std::chrono_literals;

constexpr const char* kJq = "/usr/bin/jq";
constexpr const char* kPromtool = "/usr/bin/promtool";

class MonitorRosterTest : public MonitorServers {
 protected:
  void SetUp() override {
    for (const char* program : {kJq, kPromtool}) {
      if (::access(program, X_OK) != 0) {
        GTEST_SKIP() << program << " is not installed (scripts/setup installs jq and "
                     << "prometheus); the roster's tests against real servers are skipped";
      }
    }
    MonitorServers::SetUp();
  }

  fs::path Roster() const { return dir_ / "tq4_roster.ini"; }
  // Replaces the roster in one step, as an editor that saves by renaming does.
  void WriteRoster(const std::string& text) {
    std::ofstream(dir_ / "roster.new", std::ios::binary) << text;
    fs::rename(dir_ / "roster.new", Roster());
  }
  std::optional<RosterEntry> Entry(const std::string& serial) const {
    std::vector<RosterEntry> entries;
    if (ReadRoster(Roster().string(), entries)) {
      for (const RosterEntry& e : entries) {
        if (e.serial == serial) {
          return e;
        }
      }
    }
    return std::nullopt;
  }

  // `filter` of jq applied to `json`: its output, or "invalid".
  std::string Jq(const std::string& json, const std::string& filter) {
    std::ofstream(dir_ / "in.json", std::ios::binary) << json;
    Child run({"/bin/sh", "-c", std::string("exec ") + kJq + " -j \"$0\" < \"$1\"", filter,
               (dir_ / "in.json").string()},
              dir_ / "jq.out");
    return run.WaitExit(60s) == 0 ? run.Output() : std::string("invalid");
  }

  // The answered readouts of `address` so far, as the monitor serves them.
  int OkReadouts(int metricsPort, int address) {
    const std::string body = HttpGet(metricsPort, "/metrics").body;
    const std::regex ok("tq4_readouts_total\\{address=\"" + std::to_string(address) +
                        "\",outcome=\"ok\"[^}]*\\} (\\d+)");
    std::smatch m;
    return std::regex_search(body, m, ok) ? std::stoi(m[1]) : 0;
  }
};

// A label a person gave an adapter names its Home Assistant device and is a
// label on its Prometheus series; the unique ids stay those of the serial.
// The monitor notes what it sees in the roster once, not every round, and
// follows the roster when it changes.
TEST_F(MonitorRosterTest, LabelsNameTheDeviceAndTheSeries) {
  devsim::Options sim;
  sim.link = link_;
  sim.address = 5;
  sim.serial = 0x1234;
  sim.counterRate = 50;
  sim.others.push_back({7, 0x2222, 0xC000, 0});
  StartSim(sim);
  // A label with a quote, a backslash and letters beyond ASCII, and what
  // another program keeps in the file.
  const std::string label = "Heizraum \"Süd\" \\ 1";
  WriteRoster("; the bus in the cellar\n[SN 1234]\nSerial=1234\nLabel=" + label +
              "\nLocation=Keller\nNote=by the door\n");
  const int mqttPort = test::FreePort();
  StartBroker(mqttPort);
  MqttWatcher watcher(mqttPort, "#");
  ASSERT_TRUE(watcher.Connected());
  const int metricsPort = test::FreePort();
  StartMonitor("[LINK]\nComPort=" + link_ + "\nBaudRate=19200\n[Monitor]\nAdapters=5,7\n",
               {"--interval", "0.2", "--listen", "127.0.0.1:" + std::to_string(metricsPort),
                "--mqtt", "mqtt://127.0.0.1:" + std::to_string(mqttPort) + "/site", "--discovery",
                "homeassistant", "--state-dir", (dir_ / "state").string()});
  ASSERT_TRUE(WaitUntil([&] { return HttpGet(metricsPort, "/metrics").status == 200; }, 30s))
      << monitor_->Output();
  StartPrometheus({metricsPort});

  // Prometheus has the label on the labelled adapter's series, as written.
  const std::string inQuery = R"(label="Heizraum \"Süd\" \\ 1")";
  EXPECT_TRUE(
      WaitForValue("tq4_up{serial=\"1234\"," + inQuery + "}", [](double v) { return v == 1; }));
  EXPECT_TRUE(WaitForValue("tq4_pulses_total{channel=\"1\"," + inQuery + "}",
                           [](double v) { return v >= 0; }));
  EXPECT_TRUE(WaitForValue("tq4_status_word{" + inQuery + "}", [](double v) { return v > 0; }));
  // The other adapter has none.
  ASSERT_TRUE(WaitForValue(R"(tq4_up{serial="2222"})", [](double v) { return v == 1; }));
  EXPECT_EQ(Query(R"(tq4_up{serial="2222"})")[0].first.find("\"label\""), std::string::npos);
  // promtool's lint has nothing to say about the scrape.
  std::ofstream(dir_ / "scrape.txt") << HttpGet(metricsPort, "/metrics").body;
  Child lint({"/bin/sh", "-c", std::string("exec ") + kPromtool + " check metrics < \"$0\"",
              (dir_ / "scrape.txt").string()},
             dir_ / "promtool.log");
  EXPECT_EQ(lint.WaitExit(kServerStart), 0) << lint.Output();
  EXPECT_EQ(lint.Output(), "");

  // Home Assistant: the device is named by the label, in the area of its
  // location; the ids are the serial's.
  const std::string config = "homeassistant/device/tq4_1234/config";
  ASSERT_TRUE(watcher.WaitForPayload(config, "", kSettle)) << monitor_->Output();
  const std::string named = watcher.Last(config)->payload;
  EXPECT_EQ(Jq(named, ".device.name"), label) << named;
  EXPECT_EQ(Jq(named, ".device.suggested_area"), "Keller");
  EXPECT_EQ(Jq(named, ".device.identifiers[0] + \" \" + .components.tq4_1234_total1.unique_id"),
            "tq4_1234 tq4_1234_total1");
  ASSERT_TRUE(watcher.WaitForPayload("homeassistant/device/tq4_2222/config", "", kSettle));
  const std::string plain = watcher.Last("homeassistant/device/tq4_2222/config")->payload;
  EXPECT_EQ(Jq(plain, ".device.name + \" \" + (.device.suggested_area | tostring)"),
            "TQ4 2222 null");

  // Both adapters are in the roster, with what the monitor saw; what the
  // person typed and the file's comment stay.
  ASSERT_TRUE(WaitUntil([&] { return Entry("2222").has_value(); }, kSettle)) << monitor_->Output();
  const auto boiler = Entry("1234");
  ASSERT_TRUE(boiler);
  EXPECT_EQ(boiler->address + " " + boiler->baud + " " + boiler->port, "5 19200 " + link_);
  EXPECT_EQ(boiler->label + "|" + boiler->location + "|" + boiler->note,
            label + "|Keller|by the door");
  EXPECT_FALSE(boiler->lastSeen.empty());
  EXPECT_EQ(boiler->status, "C000");
  EXPECT_FALSE(boiler->replyMs.empty());
  EXPECT_EQ(Entry("2222")->address, "7");
  EXPECT_EQ(test::ReadText(Roster()).rfind("; the bus in the cellar\n", 0), 0U);

  // Rounds go on; the roster is not written again.
  const std::string noted = test::ReadText(Roster());
  const int before = OkReadouts(metricsPort, 5);
  ASSERT_TRUE(WaitUntil([&] { return OkReadouts(metricsPort, 5) >= before + 10; }, kSettle));
  EXPECT_EQ(test::ReadText(Roster()), noted);

  // The label is changed: the series follow, their totals go on; Home
  // Assistant's device is renamed under the same ids, never removed.
  const auto total = Query("tq4_pulses_total{channel=\"1\"," + inQuery + "}");
  ASSERT_EQ(total.size(), 1U);
  const double was = std::stod(total[0].second);
  std::string renamed = noted;
  renamed.replace(renamed.find("Label=" + label), 6 + label.size(), "Label=Boiler room");
  const std::size_t sent = watcher.Messages().size();
  WriteRoster(renamed);
  EXPECT_TRUE(WaitForValue(R"(tq4_pulses_total{channel="1",label="Boiler room"})",
                           [&](double v) { return v >= was; }));
  EXPECT_TRUE(WaitForNone("tq4_up{" + inQuery + "}"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto last = watcher.Last(config);
        return last && Jq(last->payload, ".device.name") == "Boiler room";
      },
      kSettle));
  EXPECT_EQ(Jq(watcher.Last(config)->payload, ".components.tq4_1234_total1.unique_id"),
            "tq4_1234_total1");
  const auto all = watcher.Messages();
  for (std::size_t i = sent; i < all.size(); ++i) {
    EXPECT_FALSE(all[i].topic == config && all[i].payload.empty()) << "the device was removed";
  }
}

// Who replaces whom, from a roster file: only a serial the roster does not
// have elsewhere, at an address of this port where another one was and was
// not replaced yet; the ids follow the chain of Replaces= back, a loop
// someone typed included.
TEST(MonitorRosterView, AReplacementIsANewSerialWhereAnotherWas) {
  const fs::path dir = test::MakeTestFolder("tq4_monitor_roster_view");
  const std::string path = (dir / "tq4_roster.ini").string();
  std::ofstream(path) << "[SN 1234]\nSerial=1234\nAddress=5\nPort=/dev/ttyUSB0\n"
                      << "[SN 2222]\nSerial=2222\nAddress=6\nPort=/dev/ttyUSB0\n"
                      << "[SN 3333]\nSerial=3333\nAddress=5\nPort=/dev/ttyUSB1\n"
                      << "[SN 0A0A]\nSerial=0A0A\nAddress=7\nPort=/dev/ttyUSB0\nReplaces=0B0B\n"
                      << "ReplacedBy=0C0C\n[SN 0B0B]\nSerial=0B0B\nReplaces=0A0A\n"
                      << "[SN 0C0C]\nSerial=0C0C\nAddress=7\nPort=/dev/ttyUSB0\nReplaces=0A0A\n";
  // Who was first seen at an address before or after the other was last
  // seen there, in times of two zones.
  const auto at = [&](const char* serial, int address, const char* key, const char* when) {
    std::ofstream(path, std::ios::app) << "[SN " << serial << "]\nSerial=" << serial
                                       << "\nAddress=" << address << "\nPort=/dev/ttyUSB0\n"
                                       << key << "=" << when << "\n";
  };
  at("7777", 10, "LastSeen", "2027-01-02T00:00:00.000+00:00");
  at("6666", 10, "FirstSeen", "2027-01-02T01:30:00.000+02:00");  // 23:30 UTC the day before
  at("9999", 11, "LastSeen", "2027-01-02T00:30:00.000+00:00");
  at("8888", 11, "FirstSeen", "2027-01-02T03:00:00.000+02:00");  // 01:00 UTC
  {
    MonitorRoster roster(path, "/dev/ttyUSB0", 19200, true);
    ASSERT_TRUE(roster.Refresh());
    const struct {
      std::uint16_t serial;
      std::uint8_t address;
      const char* replaced;  // "" for none
    } cases[] = {
        {0xBEEF, 5, "1234"},   // new here, where 1234 was
        {0xBEEF, 9, ""},       // nobody was at 9
        {0x2222, 5, ""},       // 2222 is known at 6: it moved
        {0x3333, 5, ""},       // 3333 is known on another port
        {0x1234, 5, ""},       // the same one
        {0xBEEF, 7, "0C0C"},   // not 0A0A: 0C0C replaced it there
        {0x6666, 10, ""},      // seen there before 7777 left: it came back
        {0x8888, 11, "9999"},  // first seen there after 9999 left
    };
    for (const auto& c : cases) {
      const auto old = roster.Replaced(c.serial, c.address);
      EXPECT_EQ(old ? old->serial : "", c.replaced)
          << std::hex << c.serial << " at " << std::dec << int{c.address};
    }
    // Noted in this run: 2222 is at 5 now and replaces 1234 there.
    roster.Seen(0x2222, 5, MonitorRoster::Clock::now());
    ASSERT_TRUE(roster.Replaced(0x2222, 5));
    roster.Replace(*roster.Replaced(0x2222, 5), 0x2222);
    EXPECT_EQ(roster.FirstSerial(0x2222), 0x1234);
    EXPECT_FALSE(roster.Replaced(0xBEEF, 9));
    // A loop someone typed ends.
    EXPECT_EQ(roster.FirstSerial(0x0C0C), 0x0B0B);
    EXPECT_EQ(roster.FirstSerial(0x9999), 0x9999);
  }  // the roster's writer done
  fs::remove_all(dir);
}

// A roster that cannot be written (its lock path taken by a folder) or read
// (a folder at its path): said once each, and what the monitor noted and
// carried over still holds for the run, also after the file is read again.
TEST(MonitorRosterView, ARosterThatCannotBeWrittenStillHoldsForTheRun) {
  const fs::path dir = test::MakeTestFolder("tq4_monitor_roster_stuck");
  const std::string path = (dir / "tq4_roster.ini").string();
  const std::string text =
      "[SN 1234]\nSerial=1234\nAddress=5\nPort=/dev/ttyUSB0\nLabel=Boiler room\n";
  std::ofstream(path) << text;
  fs::create_directory(path + ".lock");
  fs::create_directory(dir / "folder");
  std::mutex mutex;
  std::vector<std::string> said;
  const auto count = [&](const std::string& part) {
    const std::lock_guard<std::mutex> lock(mutex);
    return std::count_if(said.begin(), said.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    });
  };
  {
    MonitorRoster roster(path, "/dev/ttyUSB0", 19200, true);
    roster.OnMessage = [&](const std::string& line) {
      const std::lock_guard<std::mutex> lock(mutex);
      said.push_back(line);
    };
    ASSERT_TRUE(roster.Refresh());
    const auto start = MonitorRoster::Clock::now();
    roster.Seen(0x1234, 5, start);
    const auto old = roster.Replaced(0xBEEF, 5);
    ASSERT_TRUE(old);
    roster.Replace(*old, 0xBEEF);
    ASSERT_TRUE(
        WaitUntil([&] { return count("is not written: its lock cannot be taken") > 0; }, 30s));
    // Hours of sightings: tried again with each, said no more.
    for (int hour = 2; hour < 100; hour += 2) {
      roster.Seen(0xBEEF, 5, start + std::chrono::hours(hour));
    }
    // Read again: the carried label and the chain still hold.
    std::ofstream(path) << "; edited\n" << text;
    ASSERT_TRUE(roster.Refresh());
    EXPECT_EQ(roster.Label(0xBEEF), "Boiler room");
    EXPECT_EQ(roster.FirstSerial(0xBEEF), 0x1234);
    EXPECT_FALSE(roster.Replaced(0xCAFE, 9));

    MonitorRoster folder((dir / "folder").string(), "/dev/ttyUSB0", 19200, true);
    folder.OnMessage = roster.OnMessage;
    EXPECT_TRUE(folder.Refresh());
    EXPECT_FALSE(folder.Refresh());
    EXPECT_EQ(folder.Label(0x1234), "");
  }
  EXPECT_EQ(count("is not written"), 1) << testing::PrintToString(said);
  EXPECT_EQ(count("cannot be read"), 1) << testing::PrintToString(said);
  fs::remove_all(dir);
}

// The first total of each state message on `topic`, in the order they came.
std::vector<double> FirstTotals(const std::vector<MqttWatcher::Message>& all,
                                const std::string& topic) {
  static const std::regex kTotal(R"("totals":\[(\d+))");
  std::vector<double> totals;
  for (const auto& m : all) {
    std::smatch match;
    if (m.topic == topic && std::regex_search(m.payload, match, kTotal)) {
      totals.push_back(std::stod(match[1]));
    }
  }
  return totals;
}

// Another adapter in the place of a labelled one, while the monitor runs and
// while it is stopped: the log says what it replaces, the label goes over,
// Home Assistant keeps one device (its ids the first serial's) whose totals
// go on from the old ones, never back, and Prometheus counts a reset.
TEST_F(MonitorRosterTest, AReplacementIsOneDeviceWhoseTotalNeverGoesBack) {
  devsim::Options sim;
  sim.link = link_;
  sim.address = 5;
  sim.serial = 0x1234;
  sim.counterRate = 200;
  StartSim(sim);
  WriteRoster("[SN 1234]\nSerial=1234\nAddress=5\nBaud=19200\nPort=" + link_ +
              "\nLabel=Boiler room\nLocation=Keller\nNote=by the door\n");
  const int mqttPort = test::FreePort();
  StartBroker(mqttPort);
  MqttWatcher watcher(mqttPort, "#");
  ASSERT_TRUE(watcher.Connected());
  const int metricsPort = test::FreePort();
  const std::string ini = "[LINK]\nComPort=" + link_ + "\nBaudRate=19200\n[Monitor]\nAdapters=5\n";
  const std::vector<std::string> args = {
      "--interval",  "0.2",
      "--listen",    "127.0.0.1:" + std::to_string(metricsPort),
      "--mqtt",      "mqtt://127.0.0.1:" + std::to_string(mqttPort) + "/site",
      "--discovery", "homeassistant",
      "--state-dir", (dir_ / "state").string()};
  StartMonitor(ini, args);
  ASSERT_TRUE(WaitUntil([&] { return HttpGet(metricsPort, "/metrics").status == 200; }, 30s))
      << monitor_->Output();
  StartPrometheus({metricsPort});
  ASSERT_TRUE(WaitUntil(
      [&] { return FirstTotals(watcher.Messages(), "site/1234/state").size() >= 3; }, kSettle))
      << monitor_->Output();

  // While it runs.
  sim_->ReplaceAdapter(0xBEEF);
  ASSERT_TRUE(WaitUntil(
      [&] { return FirstTotals(watcher.Messages(), "site/BEEF/state").size() >= 3; }, kSettle))
      << monitor_->Output();
  EXPECT_NE(monitor_->Output().find("SN=BEEF answers where SN=1234 (Boiler room) was: this "
                                    "replaces SN=1234"),
            std::string::npos)
      << monitor_->Output();
  const auto old = FirstTotals(watcher.Messages(), "site/1234/state");
  const auto now = FirstTotals(watcher.Messages(), "site/BEEF/state");
  EXPECT_GE(now.front(), *std::max_element(old.begin(), old.end()));
  EXPECT_TRUE(std::is_sorted(now.begin(), now.end()));
  EXPECT_TRUE(WaitForValue(R"(tq4_resets_total{serial="BEEF",channel="1",label="Boiler room"})",
                           [](double v) { return v == 1; }));
  EXPECT_TRUE(WaitForValue(R"(tq4_pulses_total{serial="BEEF",channel="1",label="Boiler room"})",
                           [&](double v) { return v >= old.back(); }));
  EXPECT_TRUE(WaitForNone(R"(tq4_up{serial="1234"})"));

  // One device in Home Assistant, never removed, now with the new serial
  // and its state.
  const std::string config = "homeassistant/device/tq4_1234/config";
  const auto oneDevice = [&](const std::string& serial) {
    return WaitUntil(
        [&] {
          const auto last = watcher.Last(config);
          return last && Jq(last->payload, ".device.serial_number") == serial;
        },
        kSettle);
  };
  ASSERT_TRUE(oneDevice("BEEF")) << monitor_->Output();
  const std::string payload = watcher.Last(config)->payload;
  EXPECT_EQ(Jq(payload,
               ".device.name + \";\" + .state_topic + \";\" + "
               ".components.tq4_1234_total1.unique_id + \";\" + "
               ".components.tq4_1234_total1.state_class"),
            "Boiler room;site/BEEF/state;tq4_1234_total1;total_increasing");
  // The roster says who replaced whom; the texts went over.
  ASSERT_TRUE(
      WaitUntil([&] { return Entry("BEEF") && !Entry("BEEF")->replaces.empty(); }, kSettle));
  const auto beef = Entry("BEEF");
  EXPECT_EQ(beef->label + "|" + beef->location + "|" + beef->note + "|" + beef->replaces,
            "Boiler room|Keller|by the door|1234");
  EXPECT_EQ(Entry("1234")->replacedBy, "BEEF");

  // While it is stopped: the state file's totals go on in the third adapter.
  ASSERT_EQ(monitor_->Stop(), 0);
  sim_->ReplaceAdapter(0xCAFE);
  StartMonitor(ini, args);
  ASSERT_TRUE(WaitUntil(
      [&] { return FirstTotals(watcher.Messages(), "site/CAFE/state").size() >= 3; }, kSettle))
      << monitor_->Output();
  const auto before = FirstTotals(watcher.Messages(), "site/BEEF/state");
  const auto after = FirstTotals(watcher.Messages(), "site/CAFE/state");
  EXPECT_GE(after.front(), *std::max_element(before.begin(), before.end()));
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
  ASSERT_TRUE(oneDevice("CAFE")) << monitor_->Output();
  EXPECT_EQ(Jq(watcher.Last(config)->payload, ".device.name + \";\" + .state_topic"),
            "Boiler room;site/CAFE/state");
  EXPECT_TRUE(WaitForValue(R"(tq4_resets_total{serial="CAFE",channel="8",label="Boiler room"})",
                           [](double v) { return v == 2; }));

  // Only that device's message was ever sent, and never removed.
  for (const auto& m : watcher.Messages()) {
    if (m.topic.rfind("homeassistant/device/", 0) == 0) {
      EXPECT_EQ(m.topic, config);
      EXPECT_FALSE(m.payload.empty()) << "the device was removed";
    }
  }
}

}  // namespace
}  // namespace tq4::monitor
