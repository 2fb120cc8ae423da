// tq4-monitor killed again and again, and its state folder under attack: the
// program against the simulator, a real mosquitto broker and scrapes of its
// /metrics. Every total ever published (each MQTT state message, each
// scrape) is checked never to go down across 50 SIGKILLs with counter resets
// and wraps between them; a state folder that others may write into is
// refused, and a link planted by another user is not followed.
//
// Skipped with a note when mosquitto is not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "MonitorRun.h"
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
constexpr auto kSettle = 60s;

using Totals = std::array<double, 8>;

// The totals of serial 1234 in a state message ("totals":[...]); none when
// the message has none.
std::optional<Totals> StateTotals(const std::string& payload) {
  const std::size_t at = payload.find("\"totals\":[");
  if (at == std::string::npos) {
    return std::nullopt;
  }
  Totals t{};
  std::istringstream in(payload.substr(at + 10, payload.find(']', at) - at - 10));
  std::string item;
  for (double& v : t) {
    if (!std::getline(in, item, ',')) {
      return std::nullopt;
    }
    v = std::stod(item);
  }
  return t;
}

// The tq4_pulses_total series of serial 1234 in a scrape, when all eight are there.
std::optional<Totals> ScrapeTotals(const std::string& body) {
  static const std::regex kLine(
      R"re(\ntq4_pulses_total\{[^}]*channel="([1-8])"[^}]*\} ([0-9.e+]+))re");
  Totals t{};
  int seen = 0;
  for (std::sregex_iterator it(body.begin(), body.end(), kLine), end; it != end; ++it) {
    const std::string labels = it->str();
    if (labels.find("serial=\"1234\"") == std::string::npos) {
      continue;
    }
    t[static_cast<std::size_t>(std::stoi((*it)[1].str()) - 1)] = std::stod((*it)[2].str());
    ++seen;
  }
  return seen == 8 ? std::optional<Totals>(t) : std::nullopt;
}

// Where a series of totals went down: "" when never.
std::string FirstDrop(const std::vector<Totals>& series) {
  for (std::size_t i = 1; i < series.size(); ++i) {
    for (std::size_t k = 0; k < 8; ++k) {
      if (series[i][k] < series[i - 1][k]) {
        std::ostringstream out;
        out.precision(17);
        out << "value " << i << " of " << series.size() << ", counter " << k + 1 << ": "
            << series[i - 1][k] << " -> " << series[i][k];
        return out.str();
      }
    }
  }
  return "";
}

class MonitorCrash : public test::MonitorRun {
 protected:
  MonitorCrash() : MonitorRun({"monitor.log", "mosquitto.log"}) {}
  void SetUp() override {
    if (::access(kMosquitto, X_OK) != 0) {
      GTEST_SKIP() << kMosquitto << " is not installed (scripts/setup installs mosquitto); "
                   << "the tests against a real broker are skipped";
    }
    Prepare("tq4_monitor_crash");
  }
};

TEST_F(MonitorCrash, NoPublishedTotalGoesDownAcrossFiftyKills) {
  devsim::Options sim;
  sim.link = link_;
  sim.address = 5;
  sim.serial = 0x1234;
  sim.counterRate = 1000;
  sim_ = std::make_unique<devsim::Simulator>(sim);
  sim_->Start();
  const int mqttPort = test::FreePort();
  broker_ = test::StartMosquitto(dir_, mqttPort,
                                 "listener " + std::to_string(mqttPort) +
                                     " 127.0.0.1\npersistence false\nallow_anonymous true\n",
                                 kSettle);
  ASSERT_TRUE(broker_);
  MqttWatcher watcher(mqttPort, "k/1234/state");
  ASSERT_TRUE(watcher.Connected());
  const int metricsPort = test::FreePort();
  std::ofstream(dir_ / "tq4_cfg.ini")
      << "[LINK]\nComPort=" << link_ << "\nBaudRate=19200\n[Monitor]\nAdapters=5\n";
  const std::vector<std::string> args = {TQ4_MONITOR_EXE,
                                         "--config",
                                         (dir_ / "tq4_cfg.ini").string(),
                                         "--interval",
                                         "0.05",
                                         "--mqtt",
                                         "mqtt://127.0.0.1:" + std::to_string(mqttPort) + "/k",
                                         "--listen",
                                         "127.0.0.1:" + std::to_string(metricsPort)};

  // Scrapes one after another while a monitor is up (`live`), each kept.
  // None while it is down: a loopback client that connects again and again
  // to a port nobody listens on may end up connected to itself, holding the
  // port the next monitor needs.
  struct Scraper {
    std::vector<Totals> scraped;
    std::mutex mutex;
    std::atomic<bool> live{false};
    std::atomic<bool> stop{false};
    std::thread thread;
    ~Scraper() {
      stop.store(true);
      if (thread.joinable()) {
        thread.join();
      }
    }
  } scraper;
  scraper.thread = std::thread([&] {
    while (!scraper.stop.load()) {
      const auto reply = scraper.live.load() ? HttpGet(metricsPort, "/metrics") : test::HttpReply{};
      if (const auto t = reply.status == 200 ? ScrapeTotals(reply.body) : std::nullopt) {
        const std::lock_guard<std::mutex> lock(scraper.mutex);
        scraper.scraped.push_back(*t);
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
  });

  constexpr int kKills = 50;
  constexpr std::uint32_t kTop = 0xFFFFFFFFU;
  int kills = 0;
  for (int i = 0; i < kKills && !HasFailure(); ++i) {
    const std::size_t before = watcher.Messages().size();
    monitor_ = std::make_unique<Child>(args, dir_ / "monitor.log");
    ASSERT_TRUE(monitor_->Started());
    // Killed after 1 to 4 published states: at a different point of the
    // monitor's round each time, a save included.
    ASSERT_TRUE(watcher.WaitFor([&](const auto& all) { return all.size() > before; }, kSettle))
        << "run " << i << ": " << monitor_->Output();
    scraper.live.store(true);
    const std::size_t wanted = before + 1 + static_cast<std::size_t>(i % 4);
    ASSERT_TRUE(watcher.WaitFor([&](const auto& all) { return all.size() >= wanted; }, kSettle))
        << "run " << i << ": " << monitor_->Output();
    scraper.live.store(false);
    monitor_->Stop(SIGKILL);
    ++kills;
    // While it is down the counters move on far (from where a drop to near
    // 0 is a reset), the adapter is reset, or its counters are set near the
    // top so that they wrap soon (maybe while it is down, maybe after).
    std::array<std::uint32_t, 8> set{};
    switch (i % 5) {
      case 0:
        set.fill(2000000000U);
        sim_->SetCounters(set);
        break;
      case 1:
        sim_->ResetCounters();
        break;
      case 3:
        for (std::size_t k = 0; k < 8; ++k) {
          set[k] = kTop - 150U * static_cast<std::uint32_t>(k + 1);
        }
        sim_->SetCounters(set);
        break;
      default:
        break;
    }
  }
  scraper.stop.store(true);
  scraper.thread.join();
  EXPECT_EQ(kills, kKills);

  std::vector<Totals> published;
  for (const auto& m : watcher.Messages()) {
    if (const auto t = StateTotals(m.payload)) {
      published.push_back(*t);
    }
  }
  ASSERT_GE(published.size(), static_cast<std::size_t>(kKills));
  EXPECT_EQ(FirstDrop(published), "") << "an MQTT total went down";
  EXPECT_GE(scraper.scraped.size(), 10U);
  EXPECT_EQ(FirstDrop(scraper.scraped), "") << "a scraped total went down";
  // The loop saw wraps (totals past 2^32) and resets.
  EXPECT_GT(published.back()[7], 4294967296.0 * 2);
  StoredState kept;
  std::string why;
  // No --state-dir: the totals were kept in $XDG_STATE_HOME/tq4-monitor (the
  // test's folder, Child), made for the monitor's user alone.
  const std::filesystem::path state = dir_ / "xdg-state" / "tq4-monitor";
  EXPECT_EQ(std::filesystem::status(state).permissions(), std::filesystem::perms::owner_all);
  ASSERT_EQ(LoadState(StateFilePath(state.string(), link_), link_, kept, why), StateLoad::Loaded)
      << why;
  EXPECT_GE(kept[5].resets[0], 5U);
}

TEST_F(MonitorCrash, AStateFolderOthersMayWriteIsRefusedAndAPlantedLinkIsNotFollowed) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "planting a link as another user needs root and setpriv";
  }
  devsim::Options sim;
  sim.link = link_;
  sim.address = 5;
  sim_ = std::make_unique<devsim::Simulator>(sim);
  sim_->Start();
  std::ofstream(dir_ / "tq4_cfg.ini")
      << "[LINK]\nComPort=" << link_ << "\nBaudRate=19200\n[Monitor]\nAdapters=5\n";
  const auto monitorIn = [&](const fs::path& state) {
    return std::make_unique<Child>(
        std::vector<std::string>{TQ4_MONITOR_EXE, "--config", (dir_ / "tq4_cfg.ini").string(),
                                 "--interval", "0.1", "--state-dir", state.string()},
        dir_ / "monitor.log");
  };
  const auto nobody = [&](std::vector<std::string> args) {
    args.insert(args.begin(),
                {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    Child run(args, dir_ / "nobody.log");
    return run.WaitExit(30s);
  };

  // Folders that another user may write into, or that another user owns.
  struct Case {
    const char* name;
    fs::perms mode;
    bool nobodys;
    const char* why;
  };
  const Case cases[] = {
      {"open", fs::perms::all, false, "others may write into it (mode 0777)"},
      {"group", fs::perms::owner_all | fs::perms::group_all, false,
       "others may write into it (mode 0770)"},
      {"theirs", fs::perms::owner_all, true, "it belongs to another user"},
  };
  for (const Case& c : cases) {
    const fs::path d = dir_ / c.name;
    fs::create_directory(d);
    fs::permissions(d, c.mode);
    if (c.nobodys) {
      ASSERT_EQ(nobody({"/bin/true"}), 0);  // the user exists
      ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
    }
    monitor_ = monitorIn(d);
    EXPECT_EQ(monitor_->WaitExit(30s), 64) << c.name << ": " << monitor_->Output();
    EXPECT_NE(
        monitor_->Output().find("the state directory " + d.string() + " is not safe: " + c.why),
        std::string::npos)
        << monitor_->Output();
  }

  // A sticky folder, as /tmp: another user plants a link at the state's path
  // to a file only root may write.
  const fs::path sticky = dir_ / "sticky";
  fs::create_directory(sticky);
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  const fs::path victim = dir_ / "victim";
  std::ofstream(victim) << "root only\n";
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  const std::string path = StateFilePath(sticky.string(), link_);
  ASSERT_EQ(nobody({"/bin/ln", "-s", victim.string(), path}), 0);
  ASSERT_TRUE(fs::is_symlink(path));
  monitor_ = monitorIn(sticky);
  StoredState kept;
  std::string why;
  ASSERT_TRUE(
      WaitUntil([&] { return LoadState(path, link_, kept, why) == StateLoad::Loaded; }, kSettle))
      << monitor_->Output();
  EXPECT_EQ(monitor_->Stop(), 0);
  EXPECT_EQ(test::ReadText(victim), "root only\n");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_NE(monitor_->Output().find("it is a symbolic link, which is not followed"),
            std::string::npos)
      << monitor_->Output();
}

}  // namespace
}  // namespace tq4::monitor
