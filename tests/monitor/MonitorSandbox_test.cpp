// tq4-monitor under the system call filter of its own service: the allowed
// calls are read from the SystemCallFilter= lines of the shipped unit
// (packaging/linux/tq4-monitor@.service) and its sets expanded by
// `systemd-analyze syscall-filter`, so that the test follows the unit. Any
// other call kills the monitor (SIGSYS), where the service would make it fail
// with EPERM. Through a state save that replaces the file, a port that goes
// away and comes back, MQTT over TLS to a real mosquitto and a scrape of
// /metrics, the monitor must keep running and stop cleanly.
//
// Skipped with a note when libseccomp (at build time), systemd-analyze,
// mosquitto or openssl is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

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

constexpr const char* kSystemdAnalyze = "/usr/bin/systemd-analyze";
constexpr auto kSettle = 60s;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The words of every "SystemCallFilter=" line of the unit, in order; a
// line's words keep its "~" on the first.
std::vector<std::vector<std::string>> FilterLines(const std::string& unit) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(unit);
  const std::string key = "SystemCallFilter=";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) != 0) {
      continue;
    }
    std::istringstream words(line.substr(key.size()));
    std::vector<std::string> w;
    for (std::string word; words >> word;) {
      w.push_back(word);
    }
    lines.push_back(w);
  }
  return lines;
}

// The system calls of `name`: itself, or the members of a set "@..." as
// systemd-analyze lists them, nested sets expanded. Empty when it fails.
std::set<std::string> Expand(const std::string& name, const fs::path& dir) {
  if (name.empty() || name[0] != '@') {
    return {name};
  }
  Child run({kSystemdAnalyze, "syscall-filter", "--no-pager", name}, dir / "analyze.log");
  if (run.WaitExit(60s) != 0) {
    return {};
  }
  std::set<std::string> calls;
  std::istringstream in(run.Output());
  for (std::string line; std::getline(in, line);) {
    // "@set" heads the list; members are indented; "#" lines are comments.
    if (line.empty() || line[0] != ' ') {
      continue;
    }
    const std::string member = line.substr(line.find_first_not_of(' '));
    if (member.empty() || member[0] == '#') {
      continue;
    }
    if (member[0] == '@') {
      const auto nested = Expand(member, dir);
      if (nested.empty()) {
        return {};
      }
      calls.insert(nested.begin(), nested.end());
    } else {
      calls.insert(member);
    }
  }
  return calls;
}

class MonitorSandbox : public test::MonitorRun {
 protected:
  MonitorSandbox() : MonitorRun({"monitor.log", "mosquitto.log", "analyze.log", "chown.log"}) {}
  void SetUp() override {
#ifndef TQ4_SYSCALL_FILTER_EXE
    GTEST_SKIP() << "built without libseccomp (scripts/setup installs libseccomp-dev); the "
                    "service's system call filter is not tested";
#else
    for (const char* program : {kSystemdAnalyze, "/usr/sbin/mosquitto", test::kOpenssl}) {
      if (::access(program, X_OK) != 0) {
        GTEST_SKIP() << program << " is not installed (scripts/setup installs it); the "
                     << "service's system call filter is not tested";
      }
    }
    Prepare("tq4_monitor_sandbox");
#endif
  }
};

#ifdef TQ4_SYSCALL_FILTER_EXE
TEST_F(MonitorSandbox, TheServiceFilterLetsThroughEveryCallOfTheMonitor) {
  // The allowed calls as systemd makes them: an allow list first, the lines
  // after it adding ("name") or taking away ("~name").
  const std::string unit =
      test::ReadText(fs::path(TQ4_SOURCE_DIR) / "packaging/linux/tq4-monitor@.service");
  // The service itself makes a call the filter forbids fail rather than die.
  EXPECT_TRUE(Has(unit, "\nSystemCallErrorNumber=EPERM\n"));
  const auto lines = FilterLines(unit);
  ASSERT_FALSE(lines.empty()) << "the unit has no SystemCallFilter=";
  ASSERT_FALSE(lines[0].empty());
  ASSERT_NE(lines[0][0][0], '~') << "the test knows an allow list first, as the unit has";
  // These are always allowed by systemd, listed or not.
  std::set<std::string> allowed = {"execve",    "exit",         "exit_group",
                                   "getrlimit", "rt_sigreturn", "sigreturn"};
  for (auto words : lines) {
    const bool deny = words[0][0] == '~';
    if (deny) {
      words[0].erase(0, 1);
    }
    for (const std::string& word : words) {
      const auto calls = Expand(word, dir_);
      ASSERT_FALSE(calls.empty()) << "systemd-analyze does not know " << word;
      for (const std::string& call : calls) {
        if (deny) {
          allowed.erase(call);
        } else {
          allowed.insert(call);
        }
      }
    }
  }
  ASSERT_EQ(allowed.count("fchown"), 0U) << "the unit was expected to forbid @chown";
  ASSERT_EQ(allowed.count("openat"), 1U);
  {
    std::ofstream out(dir_ / "allowed.txt");
    for (const std::string& call : allowed) {
      out << call << "\n";
    }
  }
  const auto filtered = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {TQ4_SYSCALL_FILTER_EXE, (dir_ / "allowed.txt").string(), "--"});
    return args;
  };
  // The filter bites: a chown under it is killed.
  std::ofstream(dir_ / "file") << "x";
  {
    Child chown(filtered({"/bin/chown", "0:0", (dir_ / "file").string()}), dir_ / "chown.log");
    EXPECT_EQ(chown.WaitExit(30s), 128 + SIGSYS) << chown.Output();
  }

  devsim::Options sim;
  sim.link = link_;
  sim.address = 5;
  sim.serial = 0x1234;
  sim.counterRate = 1000;
  sim_ = std::make_unique<devsim::Simulator>(sim);
  sim_->Start();
  ASSERT_TRUE(test::MakeCertificate(dir_, "server", "localhost"))
      << test::ReadText(dir_ / "openssl.log");
  const int plainPort = test::FreePort();
  const int tlsPort = test::FreePort();
  broker_ = test::StartMosquitto(
      dir_, plainPort,
      "persistence false\nallow_anonymous true\nlistener " + std::to_string(plainPort) +
          " 127.0.0.1\nlistener " + std::to_string(tlsPort) + " 127.0.0.1\ncertfile " +
          (dir_ / "server.pem").string() + "\nkeyfile " + (dir_ / "server.key").string() + "\n",
      kSettle);
  ASSERT_TRUE(broker_);
  MqttWatcher watcher(plainPort, "sb/#");
  ASSERT_TRUE(watcher.Connected());
  const int metricsPort = test::FreePort();
  std::ofstream(dir_ / "tq4_cfg.ini")
      << "[LINK]\nComPort=" << link_ << "\nBaudRate=19200\n[Monitor]\nAdapters=5\n";
  const fs::path stateDir = dir_ / "state";
  monitor_ = std::make_unique<Child>(
      filtered({TQ4_MONITOR_EXE, "--config", (dir_ / "tq4_cfg.ini").string(), "--interval", "0.1",
                "--state-dir", stateDir.string(), "--listen",
                "127.0.0.1:" + std::to_string(metricsPort), "--mqtt",
                "mqtts://localhost:" + std::to_string(tlsPort) + "/sb", "--mqtt-cafile",
                (dir_ / "ca.pem").string()}),
      dir_ / "monitor.log",
      // Under AddressSanitizer its leak check at exit stops the threads with
      // ptrace: the sanitizer's call, not the monitor's.
      std::vector<std::string>{"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"});
  ASSERT_TRUE(monitor_->Started());

  // MQTT over TLS, and a scrape.
  ASSERT_TRUE(watcher.WaitForPayload("sb/1234/state", "", kSettle)) << monitor_->Output();
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto r = HttpGet(metricsPort, "/metrics");
        return (r.status == 200 && Has(r.body, "tq4_pulses_total{")) || !monitor_->Running();
      },
      kSettle));
  // Saves that replace the file: its total moves on twice.
  const std::string path = StateFilePath(stateDir.string(), link_);
  const auto storedTotal = [&]() -> std::uint64_t {
    StoredState kept;
    std::string why;
    return LoadState(path, link_, kept, why) == StateLoad::Loaded ? kept[5].totals[0] : 0;
  };
  for (int save = 0; save < 2; ++save) {
    const std::uint64_t before = storedTotal();
    ASSERT_TRUE(WaitUntil([&] { return storedTotal() > before || !monitor_->Running(); }, kSettle));
  }
  ASSERT_TRUE(monitor_->Running()) << "killed by the filter: " << monitor_->Output();
  // The port goes away and comes back (a new terminal behind the link).
  sim_->Stop();
  ASSERT_TRUE(WaitUntil(
      [&] { return Has(monitor_->Output(), "no such port") || !monitor_->Running(); }, kSettle))
      << monitor_->Output();
  sim_->Start();
  ASSERT_TRUE(WaitUntil(
      [&] { return Has(monitor_->Output(), " open again") || !monitor_->Running(); }, kSettle))
      << monitor_->Output();
  const std::size_t after = watcher.Messages().size();
  EXPECT_TRUE(watcher.WaitForPayload("sb/1234/state", "", kSettle, after));
  EXPECT_TRUE(monitor_->Running()) << "killed by the filter: " << monitor_->Output();
  EXPECT_EQ(monitor_->Stop(), 0) << monitor_->Output();

  // The metrics over HTTPS with a password (libmicrohttpd, GnuTLS, bcrypt)
  // under the filter: a scrape, a wrong password, a plain HTTP request.
  if (::access("/usr/bin/curl", X_OK) != 0 || ::access("/usr/bin/htpasswd", X_OK) != 0) {
    GTEST_SKIP() << "curl or htpasswd is not installed (scripts/setup installs them)";
  }
  Child hash({"/usr/bin/htpasswd", "-nbBC", "10", "prom", "pw"}, dir_ / "htpasswd.log");
  ASSERT_EQ(hash.WaitExit(30s), 0);
  std::string line = hash.Output();
  line = line.substr(line.find(':') + 1);
  std::ofstream(dir_ / "web.yml") << "tls_server_config:\n  cert_file: server.pem\n"
                                  << "  key_file: server.key\nbasic_auth_users:\n  prom: "
                                  << line.substr(0, line.find('\n')) << "\n";
  monitor_ = std::make_unique<Child>(
      filtered({TQ4_MONITOR_EXE, "--config", (dir_ / "tq4_cfg.ini").string(), "--interval", "0.1",
                "--no-state", "--listen", "127.0.0.1:" + std::to_string(metricsPort),
                "--web-config", (dir_ / "web.yml").string()}),
      dir_ / "monitor.log",
      std::vector<std::string>{"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"});
  const auto curl = [&](const std::string& user) {
    Child c({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20",
             "--cacert", (dir_ / "ca.pem").string(), "--resolve",
             "localhost:" + std::to_string(metricsPort) + ":127.0.0.1", "-u", user,
             "https://localhost:" + std::to_string(metricsPort) + "/metrics"},
            dir_ / "curl.log");
    return c.WaitExit(60s) == 0 ? std::atoi(c.Output().c_str()) : 0;
  };
  EXPECT_TRUE(WaitUntil([&] { return curl("prom:pw") == 200 || !monitor_->Running(); }, kSettle))
      << monitor_->Output();
  EXPECT_EQ(curl("prom:wrong"), 401);
  EXPECT_EQ(HttpGet(metricsPort, "/metrics").status, 0);
  EXPECT_EQ(curl("prom:pw"), 200);
  EXPECT_TRUE(monitor_->Running()) << "killed by the filter: " << monitor_->Output();
  EXPECT_EQ(monitor_->Stop(), 0) << monitor_->Output();
}
#endif

}  // namespace
}  // namespace tq4::monitor
