// The fixture of the tests of tq4-monitor against real servers: the simulator
// on a pseudo-terminal, a mosquitto broker and a Prometheus server started on
// free loopback ports, and the monitor itself; all stopped, and their folder
// removed, when a test ends. The logs are printed when it failed.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>

#include "Servers.h"
#include "devsim/Simulator.h"

namespace tq4::monitor {

inline constexpr const char* kMosquitto = "/usr/sbin/mosquitto";
inline constexpr const char* kMosquittoPasswd = "/usr/bin/mosquitto_passwd";
inline constexpr const char* kPrometheus = "/usr/bin/prometheus";
// Generous bounds for servers that start on a busy machine.
inline constexpr std::chrono::seconds kServerStart{60};
inline constexpr std::chrono::seconds kSettle{60};

class MonitorServers : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {kMosquitto, kMosquittoPasswd, kPrometheus}) {
      if (::access(program, X_OK) != 0) {
        GTEST_SKIP() << program << " is not installed (scripts/setup installs mosquitto and "
                     << "prometheus); the tests against real servers are skipped";
      }
    }
    dir_ = test::MakeTestFolder("tq4_monitor_servers");
    link_ = (dir_ / "tty").string();
  }
  void TearDown() override {
    if (HasFailure()) {
      test::PrintLogs(dir_, {"monitor.log", "mosquitto.log", "prometheus.log"});
    }
    // Children first (their destructors stop them), then the files.
    monitor_.reset();
    prometheus_.reset();
    broker_.reset();
    sim_.reset();
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_);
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
      test::Child make({kMosquittoPasswd, "-b", "-c", passwd, user, password}, dir_ / "passwd.log");
      ASSERT_EQ(make.WaitExit(std::chrono::seconds(30)), 0) << make.Output();
      ::chmod(passwd.c_str(), 0644);
      conf += "allow_anonymous false\npassword_file " + passwd + "\n";
    }
    broker_ = test::StartMosquitto(dir_, port, conf, kServerStart);
    ASSERT_TRUE(broker_);
  }

  // A Prometheus server that scrapes the monitors at `targets` every second,
  // in the job that the shipped alert rules look for.
  void StartPrometheus(std::initializer_list<int> targets) {
    promPort_ = test::FreePort();
    std::ofstream yml(dir_ / "prometheus.yml");
    yml << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
        << "scrape_configs:\n  - job_name: tq4-monitor\n    static_configs:\n"
        << "      - targets:\n";
    for (const int target : targets) {
      yml << "          - '127.0.0.1:" << target << "'\n";
    }
    yml.close();
    prometheus_ = std::make_unique<test::Child>(
        std::vector<std::string>{kPrometheus, "--config.file=" + (dir_ / "prometheus.yml").string(),
                                 "--storage.tsdb.path=" + (dir_ / "tsdb").string(),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(promPort_),
                                 "--log.level=warn"},
        dir_ / "prometheus.log");
    ASSERT_TRUE(prometheus_->Started());
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          return test::HttpGet(promPort_, "/-/ready").status == 200 || !prometheus_->Running();
        },
        kServerStart))
        << "prometheus did not start";
    ASSERT_TRUE(prometheus_->Running()) << prometheus_->Output();
  }

  // The samples Prometheus returns for `query` now.
  std::vector<std::pair<std::string, std::string>> Query(const std::string& query) {
    const auto reply = test::HttpGet(promPort_, "/api/v1/query?query=" + test::UrlEncode(query));
    if (reply.status != 200) {
      return {};
    }
    return test::PromSamples(reply.body);
  }
  // Waits until `query` gives exactly one series whose value satisfies `ok`.
  bool WaitForValue(const std::string& query, const std::function<bool(double)>& ok,
                    test::Clock::duration timeout = kSettle) {
    return test::WaitUntil(
        [&] {
          const auto samples = Query(query);
          return samples.size() == 1 && ok(std::stod(samples[0].second));
        },
        timeout);
  }
  // Waits until `query` gives no series at all.
  bool WaitForNone(const std::string& query) {
    return test::WaitUntil([&] { return Query(query).empty(); }, kSettle);
  }

  // tq4-monitor with the settings file `ini` (written to the temp folder) and `args`.
  void StartMonitor(const std::string& ini, std::vector<std::string> args,
                    const std::vector<std::string>& env = {}) {
    std::ofstream(dir_ / "tq4_cfg.ini") << ini;
    args.insert(args.begin(), {TQ4_MONITOR_EXE, "--config", (dir_ / "tq4_cfg.ini").string()});
    monitor_ = std::make_unique<test::Child>(args, dir_ / "monitor.log", env);
    ASSERT_TRUE(monitor_->Started());
  }

  std::filesystem::path dir_;
  std::string link_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<test::Child> broker_;
  std::unique_ptr<test::Child> prometheus_;
  std::unique_ptr<test::Child> monitor_;
  int promPort_ = 0;
};

}  // namespace tq4::monitor
