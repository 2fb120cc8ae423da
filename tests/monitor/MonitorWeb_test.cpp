// The metrics beyond loopback: --web-config with TLS and basic auth, against
// a real Prometheus that scrapes over HTTPS with a password (and with a wrong
// one, and in plain HTTP), curl for single requests, and htpasswd for the
// bcrypt hashes. And the web configuration's keys, each refused with its
// reason and status 64 when tq4-monitor does not take it.
//
// Skipped with a note when prometheus, curl or htpasswd is not installed
// (scripts/setup installs them).
#include <gtest/gtest.h>

#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "MonitorServers.h"
#include "devsim/Simulator.h"
#include "monitor/MetricsHttps.h"
#include "monitor/WebConfig.h"

namespace tq4::monitor {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::WaitUntil;
using namespace std::chrono_literals;

constexpr const char* kCurl = "/usr/bin/curl";
constexpr const char* kHtpasswd = "/usr/bin/htpasswd";

// What `args` writes to its output, and its exit status.
std::pair<int, std::string> Output(const fs::path& dir, const std::vector<std::string>& args) {
  Child run(args, dir / "run.log");
  const auto code = run.WaitExit(60s);
  return {code.value_or(-1), run.Output()};
}

// A bcrypt hash of `password` for `user`, made by htpasswd at cost 10.
std::string Bcrypt(const fs::path& dir, const std::string& user, const std::string& password) {
  auto [code, out] = Output(dir, {kHtpasswd, "-nbBC", "10", user, password});
  EXPECT_EQ(code, 0) << out;
  out = out.substr(out.find(':') + 1);
  return out.substr(0, out.find_first_of("\r\n"));
}

// A web configuration: every key the format has that tq4-monitor does not
// take is refused, naming the key; hashes never appear in the reason.
TEST(WebConfigFile, KeysNotTakenAreRefusedWithTheReason) {
  const fs::path dir = test::MakeTestFolder("tq4_webconfig");
  const std::string hash = "$2y$10$mDwo.lAisC94iLAyP81MCesa29IzH37oigHC/42V2pdJlUprsJPze";
  struct Case {
    std::string yaml;
    std::string reason;  // empty: read
  };
  const Case cases[] = {
      {"basic_auth_users:\n  alice: " + hash + "\n", ""},
      {"tls_server_config:\n  cert_file: s.pem\n  key_file: /etc/s.key\n  min_version: TLS13\n",
       ""},
      {"# nothing\n", "gives neither tls_server_config nor basic_auth_users"},
      {"basic_auth_users:\n", "gives neither tls_server_config nor basic_auth_users"},
      {"tls_server_config: [1\n", "not YAML (line 2"},
      {"tls_server_config:\n  cert_file: s.pem\n", "needs both cert_file and key_file"},
      {"tls_server_config:\n  cert_file: s.pem\n  key_file: s.key\n  client_auth_type: "
       "RequireAndVerifyClientCert\n",
       "client_auth_type is not supported by tq4-monitor"},
      {"tls_server_config:\n  cert_file: s.pem\n  key_file: s.key\n  min_version: TLS10\n",
       "min_version must be TLS12 or TLS13"},
      {"tls_server_config:\n  cert_file: s.pem\n  key_file: s.key\n  kye_file: x\n",
       "tls_server_config: kye_file is not a known key"},
      {"rate_limit:\n  interval: 1s\n  burst: 20\n", "rate_limit is not supported by tq4-monitor"},
      {"http_server_config:\n  http2: false\n", "http_server_config is not supported"},
      {"basic_auth_user:\n  alice: " + hash + "\n", "basic_auth_user is not a known key"},
      {"basic_auth_users:\n  alice: plain-secret\n", "the password of alice is not a bcrypt hash"},
      {"basic_auth_users:\n  alice: $2y$99$mDwo.lAisC94iLAyP81MCesa29IzH37oigHC/42V2pdJlUprsJPze\n",
       "the password of alice is not a bcrypt hash"},
      {"basic_auth_users:\n  alice: [x]\n", "the password of alice is not a bcrypt hash"},
  };
  const std::string path = (dir / "web.yml").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    std::ofstream(path, std::ios::trunc) << c.yaml;
    WebConfig config;
    std::string error;
    EXPECT_EQ(ReadWebConfig(path, config, error), c.reason.empty()) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find("plain-secret"), std::string::npos) << error;
    EXPECT_EQ(error.find("mDwo"), std::string::npos) << error;
  }
  // Relative file names are the configuration's own folder's.
  std::ofstream(path, std::ios::trunc)
      << "tls_server_config:\n  cert_file: s.pem\n  key_file: /etc/s.key\n";
  WebConfig config;
  std::string error;
  ASSERT_TRUE(ReadWebConfig(path, config, error)) << error;
  EXPECT_EQ(config.certFile, (dir / "s.pem").string());
  EXPECT_EQ(config.keyFile, "/etc/s.key");

  // The program stops with status 64 and the reason, before it opens the port.
  std::ofstream(path, std::ios::trunc) << "basic_auth_users:\n  alice: plain-secret\n";
  std::ofstream(dir / "tq4.ini") << "[LINK]\nComPort=/dev/null\n[Monitor]\nAdapters=5\n";
  const std::string ini = (dir / "tq4.ini").string();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--listen", "127.0.0.1:1", "--web-config", path}, {"--web-config", path}}) {
    std::vector<std::string> all = {TQ4_MONITOR_EXE, "--config", ini};
    all.insert(all.end(), args.begin(), args.end());
    const auto [code, out] = Output(dir, all);
    EXPECT_EQ(code, 64) << out;
    EXPECT_NE(out.find(args.size() == 4 ? "the password of alice is not a bcrypt hash"
                                        : "--web-config (WebConfig=) needs --listen"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("plain-secret"), std::string::npos) << out;
  }
  fs::remove_all(dir);
}

// Wrong passwords per client address: a few are free, then the address
// waits, longer after each; the same wrong password again is not counted; a
// right one clears the count; other addresses never wait for it; the table
// keeps a waiting address when many others come.
TEST(PasswordThrottle, ManyWrongPasswordsMakeOnlyTheirAddressWait) {
  using T = PasswordThrottle;
  const T::Clock::time_point t0{};
  const auto key = [](int n) {
    T::Key k{};
    k[0] = static_cast<unsigned char>(n);
    k[1] = static_cast<unsigned char>(n >> 8);
    return k;
  };
  T t;
  const std::uint32_t a = 0x7f000001;
  const std::uint32_t b = 0x7f000002;
  t.Failed(a, key(1), t0);
  t.Failed(a, key(2), t0);
  EXPECT_EQ(t.Wait(a, t0), T::Clock::duration::zero());
  EXPECT_TRUE(t.KnownWrong(a, key(1), t0));
  EXPECT_FALSE(t.KnownWrong(a, key(3), t0));
  EXPECT_FALSE(t.KnownWrong(b, key(1), t0));
  // The third: 2 s; then each one doubles, up to the limit.
  struct Step {
    int seconds;  // after this failure, checked at the end of the wait before
    int wait;
  };
  auto now = t0;
  int next = 3;
  for (const Step step : {Step{0, 2}, {2, 4}, {4, 8}, {8, 16}, {16, 32}}) {
    now += std::chrono::seconds(step.seconds);
    EXPECT_EQ(t.Wait(a, now), T::Clock::duration::zero()) << next;
    t.Failed(a, key(next++), now);
    EXPECT_EQ(t.Wait(a, now), std::chrono::seconds(step.wait)) << next;
    EXPECT_EQ(t.Wait(b, now), T::Clock::duration::zero());
  }
  for (int i = 0; i < 30; ++i) {
    now += t.Wait(a, now);
    t.Failed(a, key(next++), now);
  }
  EXPECT_EQ(t.Wait(a, now), T::kMaxBackOff);
  // The last few wrong ones are known; older ones are not.
  EXPECT_TRUE(t.KnownWrong(a, key(next - 1), now));
  EXPECT_TRUE(t.KnownWrong(a, key(next - int{T::kKnownWrong}), now));
  EXPECT_FALSE(t.KnownWrong(a, key(next - int{T::kKnownWrong} - 1), now));

  // Many other addresses, more than the table holds, each with wrong
  // passwords: the waiting address still waits.
  for (std::uint32_t other = 0; other < 3 * T::kClients; ++other) {
    t.Failed(0x0a000000 + other, key(1), now);
  }
  EXPECT_GT(t.Wait(a, now), T::Clock::duration::zero());
  // A right password clears the count.
  t.Passed(a);
  EXPECT_EQ(t.Wait(a, now), T::Clock::duration::zero());
  EXPECT_FALSE(t.KnownWrong(a, key(next - 1), now));
  t.Failed(a, key(1), now);
  t.Failed(a, key(2), now);
  EXPECT_EQ(t.Wait(a, now), T::Clock::duration::zero());
  // And a count with no failure for long is forgotten.
  t.Failed(b, key(1), now);
  t.Failed(b, key(2), now);
  now += T::kForget + std::chrono::seconds(1);
  t.Failed(b, key(3), now);
  EXPECT_EQ(t.Wait(b, now), T::Clock::duration::zero());
}

class MonitorWeb : public MonitorServers {
 protected:
  void SetUp() override {
    MonitorServers::SetUp();
    for (const char* program : {kCurl, kHtpasswd, test::kOpenssl}) {
      if (!IsSkipped() && ::access(program, X_OK) != 0) {
        GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";
      }
    }
  }
  // curl's status code for `path` over HTTPS (the test CA trusted), with
  // `user` (NAME:PASSWORD) unless empty; 0 when no HTTP reply came.
  int Curl(const std::string& path, const std::string& user = "", const std::string& method = "GET",
           const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {
        kCurl,        "-s",
        "-o",         (dir_ / "curl.body").string(),
        "-w",         "%{http_code}",
        "--max-time", "20",
        "--cacert",   (dir_ / "ca.pem").string(),
        "--resolve",  "localhost:" + std::to_string(port_) + ":127.0.0.1",
        "-X",         method};
    if (method == "HEAD") {
      args.back() = "GET";
      args.emplace_back("-I");
    }
    if (!user.empty()) {
      args.insert(args.end(), {"-u", user});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("https://localhost:" + std::to_string(port_) + path);
    return std::atoi(Output(dir_, args).second.c_str());
  }
  int port_ = 0;
};

// Prometheus scrapes over TLS with a password; a wrong password is refused
// (401), again and again from the same host without holding the right one
// up, and so is plain HTTP on the TLS port; slow clients hold no scrape up.
TEST_F(MonitorWeb, PrometheusScrapesOverTlsWithAPassword) {
  ASSERT_TRUE(test::MakeCertificate(dir_, "server", "localhost"));
  const std::string hash = Bcrypt(dir_, "prom", "s3cret word");
  ASSERT_EQ(hash.rfind("$2y$10$", 0), 0U) << hash;
  std::ofstream(dir_ / "web.yml") << "# TLS and a password for /metrics\n"
                                  << "tls_server_config:\n  cert_file: server.pem\n"
                                  << "  key_file: '" << (dir_ / "server.key").string() << "'\n"
                                  << "basic_auth_users:\n  prom: " << hash << "\n";
  devsim::Options sim;
  sim.link = link_;
  sim.address = 5;
  sim.serial = 0x1234;
  StartSim(sim);
  port_ = test::FreePort();
  StartMonitor(
      "[LINK]\nComPort=" + link_ +
          "\nBaudRate=19200\n[Monitor]\nWebConfig=" + (dir_ / "web.yml").string() + "\n",
      {"--adapters", "5", "--interval", "0.2", "--listen", "127.0.0.1:" + std::to_string(port_)});
  ASSERT_TRUE(WaitUntil([&] { return Curl("/metrics", "prom:s3cret word") == 200; }, kSettle))
      << monitor_->Output();
  EXPECT_NE(monitor_->Output().find("metrics at https://127.0.0.1:" + std::to_string(port_) +
                                    "/metrics with a password"),
            std::string::npos)
      << monitor_->Output();
  EXPECT_EQ(monitor_->Output().find(hash), std::string::npos);

  // One request at a time: the password is asked for every path.
  EXPECT_EQ(Curl("/metrics"), 401);
  EXPECT_EQ(Curl("/metrics", "prom:s3cret wor"), 401);
  EXPECT_EQ(Curl("/metrics", "other:s3cret word"), 401);
  EXPECT_EQ(Curl("/", "prom:s3cret word"), 200);
  EXPECT_EQ(Curl("/metrics", "prom:s3cret word", "HEAD"), 200);
  EXPECT_EQ(Curl("/nothing", "prom:s3cret word"), 404);
  EXPECT_EQ(Curl("/metrics", "prom:s3cret word", "POST"), 405);
  EXPECT_EQ(Curl("/metrics?name=x", "prom:s3cret word"), 200);
  // A request head of 40 kB is refused, and the server goes on.
  EXPECT_EQ(
      Curl("/metrics", "prom:s3cret word", "GET", {"-H", "X-Big: " + std::string(40000, 'x')}),
      431);
  // Plain HTTP on the TLS port gets no reply.
  EXPECT_EQ(test::HttpGet(port_, "/metrics").status, 0);

  // Prometheus: the right password, a wrong one, and plain HTTP.
  promPort_ = test::FreePort();
  const std::string target =
      "      static_configs:\n        - targets: ['127.0.0.1:" + std::to_string(port_) + "']\n";
  const std::string tls =
      "      scheme: https\n      tls_config:\n        ca_file: " + (dir_ / "ca.pem").string() +
      "\n        server_name: localhost\n";
  std::ofstream(dir_ / "prometheus.yml")
      << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n"
      << "    - job_name: secure\n"
      << tls << "      basic_auth:\n        username: prom\n        password: 's3cret word'\n"
      << target << "    - job_name: wrong\n"
      << tls << "      basic_auth:\n        username: prom\n        password: guess\n"
      << target << "    - job_name: plain\n"
      << target;
  prometheus_ = std::make_unique<Child>(
      std::vector<std::string>{kPrometheus, "--config.file=" + (dir_ / "prometheus.yml").string(),
                               "--storage.tsdb.path=" + (dir_ / "tsdb").string(),
                               "--web.listen-address=127.0.0.1:" + std::to_string(promPort_),
                               "--log.level=warn"},
      dir_ / "prometheus.log");
  ASSERT_TRUE(
      WaitUntil([&] { return test::HttpGet(promPort_, "/-/ready").status == 200; }, kServerStart))
      << prometheus_->Output();
  EXPECT_TRUE(WaitForValue(R"(tq4_up{job="secure",address="5"})", [](double v) { return v == 1; }))
      << test::HttpGet(promPort_, "/api/v1/targets").body;
  EXPECT_TRUE(WaitForValue(R"(up{job="wrong"})", [](double v) { return v == 0; }));
  EXPECT_TRUE(WaitForValue(R"(up{job="plain"})", [](double v) { return v == 0; }));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return test::HttpGet(promPort_, "/api/v1/targets").body.find("401 Unauthorized") !=
               std::string::npos;
      },
      kSettle))
      << test::HttpGet(promPort_, "/api/v1/targets").body;

  // Clients that finish the TLS handshake and then say nothing are shown
  // the door, and hold no request up meanwhile.
  {
    std::vector<std::unique_ptr<Child>> idle;
    for (int i = 0; i < 20; ++i) {
      idle.push_back(std::make_unique<Child>(
          std::vector<std::string>{test::kOpenssl, "s_client", "-quiet", "-ign_eof", "-connect",
                                   "127.0.0.1:" + std::to_string(port_), "-CAfile",
                                   (dir_ / "ca.pem").string()},
          dir_ / ("idle" + std::to_string(i) + ".log")));
    }
    EXPECT_EQ(Curl("/metrics", "prom:s3cret word"), 200);
    for (auto& c : idle) {
      EXPECT_TRUE(c->WaitExit(kSettle).has_value()) << "an idle TLS client is still connected";
    }
  }

  // 50 slow clients: the scrapes go on, each within its second.
  test::SlowClients slow(port_, 50, 100ms);
  const auto scrapes = [&] {
    const auto n = Query(R"(count_over_time(up{job="secure"}[1h]))");
    return n.size() == 1 ? std::stod(n[0].second) : 0.0;
  };
  const double before = scrapes();
  EXPECT_TRUE(WaitUntil([&] { return scrapes() >= before + 3; }, kSettle));
  EXPECT_TRUE(WaitForValue(R"(up{job="secure"})", [](double v) { return v == 1; }));
  EXPECT_EQ(Curl("/metrics", "prom:s3cret word"), 200);
}

// The CPU time a process has used so far (user and system), in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    ticks += i >= 14 ? std::stod(field) : 0;  // utime and stime
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Password guessing with curl: after a few wrong passwords the guesser's
// address is refused with 429 at once, without a bcrypt (the monitor's CPU
// time says so), while the right password from another address gets in, and
// the guesser's address gets in again when its wait is over. The same wrong
// password again and again, as a scraper with an outdated password sends
// it, makes no one wait.
TEST_F(MonitorWeb, GuessedPasswordsAreRefusedWithoutACheck) {
  ASSERT_TRUE(test::MakeCertificate(dir_, "server", "localhost"));
  const std::string hash = Bcrypt(dir_, "prom", "right");
  std::ofstream(dir_ / "web.yml") << "tls_server_config:\n  cert_file: server.pem\n"
                                  << "  key_file: server.key\n"
                                  << "basic_auth_users:\n  prom: " << hash << "\n";
  port_ = test::FreePort();
  StartMonitor("[LINK]\nComPort=" + link_ + "\n[Monitor]\nAdapters=5\n",
               {"--no-state", "--listen", "127.0.0.1:" + std::to_string(port_), "--web-config",
                (dir_ / "web.yml").string()});
  ASSERT_TRUE(WaitUntil([&] { return Curl("/metrics", "prom:right") == 200; }, kSettle))
      << monitor_->Output();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Curl("/metrics", "prom:outdated"), 401) << i;
  }
  EXPECT_EQ(Curl("/metrics", "prom:right"), 200);

  // One curl sends them all, one after the other, each on a connection of
  // its own: three guesses are checked and refused; then the address waits,
  // for the right password too, while another address gets in; then a
  // burst of guesses.
  std::vector<std::string> args = {kCurl, "-s"};
  const auto request = [&](const std::string& user, const std::vector<std::string>& extra) {
    if (args.size() > 2) {
      args.emplace_back("--next");
    }
    args.insert(args.end(), {"-o", "/dev/null", "-w", "%{http_code}\n", "--max-time", "20",
                             "--cacert", (dir_ / "ca.pem").string(), "--resolve",
                             "localhost:" + std::to_string(port_) + ":127.0.0.1", "-u", user});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("https://localhost:" + std::to_string(port_) + "/metrics");
  };
  request("prom:guess1", {});
  request("nobody:guess2", {});
  request("prom:guess3", {});
  request("prom:guess4", {"-D", (dir_ / "head.txt").string()});
  request("prom:right", {});
  request("prom:right", {"--interface", "127.0.0.2"});
  constexpr int kBurst = 40;
  for (int i = 0; i < kBurst; ++i) {
    request("prom:burst" + std::to_string(i), {});
  }
  const double before = CpuSeconds(monitor_->Pid());
  const auto [code, out] = Output(dir_, args);
  const double used = CpuSeconds(monitor_->Pid()) - before;
  std::vector<std::string> codes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    codes.push_back(line);
  }
  ASSERT_EQ(codes.size(), 6U + kBurst) << out;
  EXPECT_EQ(std::vector(codes.begin(), codes.begin() + 6),
            (std::vector<std::string>{"401", "401", "401", "429", "429", "200"}))
      << out;
  EXPECT_NE(test::ReadText(dir_ / "head.txt").find("Retry-After: 2\r\n"), std::string::npos)
      << test::ReadText(dir_ / "head.txt");
  const auto refused = std::count(codes.begin() + 6, codes.end(), "429");
  const auto checked = std::count(codes.begin() + 6, codes.end(), "401");
  EXPECT_EQ(refused + checked, kBurst) << out;
  // One bcrypt's CPU time here; had each refused guess been checked, the
  // monitor would have used that much for each.
  timespec t0{};
  timespec t1{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
  EXPECT_FALSE(BcryptMatches("guess", hash));
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
  const double bcrypt = static_cast<double>(t1.tv_sec - t0.tv_sec) +
                        static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
  EXPECT_LT(used,
            static_cast<double>(checked + 4) * bcrypt + static_cast<double>(refused) * bcrypt / 4)
      << refused << " refused, " << checked << " checked, one bcrypt " << bcrypt << " s";

  // When the wait is over, the right password gets in from there again.
  EXPECT_TRUE(WaitUntil([&] { return Curl("/metrics", "prom:right") == 200; }, kSettle));
}

// More slow TLS clients than the server keeps, under a low descriptor
// limit: the oldest make way, and a scrape still gets its reply.
TEST_F(MonitorWeb, ACrowdOverTlsShutsNoScrapeOut) {
  ASSERT_TRUE(test::MakeCertificate(dir_, "server", "localhost"));
  std::ofstream(dir_ / "web.yml") << "tls_server_config:\n  cert_file: server.pem\n"
                                  << "  key_file: server.key\n";
  std::ofstream(dir_ / "tq4.ini") << "[LINK]\nComPort=" << link_ << "\n[Monitor]\nAdapters=5\n";
  port_ = test::FreePort();
  monitor_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/prlimit", "--nofile=48", TQ4_MONITOR_EXE, "--config",
                               (dir_ / "tq4.ini").string(), "--no-state", "--listen",
                               "127.0.0.1:" + std::to_string(port_), "--web-config",
                               (dir_ / "web.yml").string()},
      dir_ / "monitor.log");
  ASSERT_TRUE(WaitUntil([&] { return Curl("/metrics") == 200; }, kSettle)) << monitor_->Output();
  // Each sends a line of a request head every second, never idle long
  // enough to be closed for it, never done.
  std::vector<std::unique_ptr<Child>> crowd;
  const std::string trickle =
      "(echo 'GET /metrics HTTP/1.1'; while sleep 1; do echo 'X-Slow: 1'; done) | exec " +
      std::string(test::kOpenssl) +
      " s_client -quiet -ign_eof -connect 127.0.0.1:" + std::to_string(port_) + " -CAfile " +
      (dir_ / "ca.pem").string();
  for (int i = 0; i < 30; ++i) {
    crowd.push_back(std::make_unique<Child>(std::vector<std::string>{"/bin/sh", "-c", trickle},
                                            dir_ / ("crowd" + std::to_string(i) + ".log")));
  }
  // Each one connected (its handshake done) or gone.
  for (auto& c : crowd) {
    EXPECT_TRUE(WaitUntil(
        [&] { return c->Output().find("verify return:1") != std::string::npos || !c->Running(); },
        kSettle));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Curl("/metrics"), 200) << "scrape " << i;
  }
}

}  // namespace
}  // namespace tq4::monitor
