// The metrics' HTTP server and its text, against what reads them: a real
// Prometheus that scrapes a server of the test's own and is asked for every
// sample back, promtool's check of the text, and request heads sent byte
// for byte. And the monitor under a low descriptor limit with a crowd of
// clients that never read their replies, while a real Prometheus scrapes.
//
// Skipped with a note when prometheus or promtool is not installed.
#include <gtest/gtest.h>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <cfloat>
#include <cmath>
#include <deque>
#include <filesystem>

#include "Servers.h"
#include "devsim/Simulator.h"
#include "monitor/Formats.h"
#include "monitor/MetricsServer.h"
#include "monitor/PromText.h"

namespace tq4::monitor {
namespace {

namespace fs = std::filesystem;
using test::Child;
using test::Clock;
using test::HttpGet;
using test::WaitUntil;
using namespace std::chrono_literals;

constexpr const char* kPrometheus = "/usr/bin/prometheus";
constexpr const char* kPromtool = "/usr/bin/promtool";
constexpr auto kServerStart = 60s;
constexpr auto kSettle = 60s;

TEST(PromText, EveryValueReadsBackAsTheSameDouble) {
  const double values[] = {0,
                           -0.0,
                           1,
                           5000,
                           0.1 + 0.2,
                           4294967296.0,
                           1e21,
                           1e-300,
                           DBL_MIN,
                           DBL_TRUE_MIN,
                           DBL_MAX,
                           -DBL_MAX,
                           1.7976931348623155e308,
                           1.7976931348623153e308};
  for (const double v : values) {
    const std::string text = PromNumber(v);
    char* end = nullptr;
    const double back = std::strtod(text.c_str(), &end);
    EXPECT_EQ(*end, '\0') << text;
    EXPECT_TRUE(std::isfinite(back)) << text << " is out of range";
    EXPECT_EQ(back, v) << text;
    EXPECT_EQ(std::signbit(back), std::signbit(v)) << text;
  }
  EXPECT_EQ(PromNumber(HUGE_VAL), "+Inf");
  EXPECT_EQ(PromNumber(-HUGE_VAL), "-Inf");
  EXPECT_EQ(PromNumber(std::nan("")), "NaN");
}

// A registry that counts how often it is read.
class CountedRegistry : public prometheus::Collectable {
 public:
  std::vector<prometheus::MetricFamily> Collect() const override {
    ++collects;
    return registry.Collect();
  }
  prometheus::Registry registry;
  mutable std::atomic<int> collects{0};
};

class MetricsHttp : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTestFolder("tq4_metrics_http");
    registry_ = std::make_shared<CountedRegistry>();
    port_ = test::FreePort();
    server_ = std::make_unique<MetricsServer>(registry_, MetricsServer::LandingPage("1.0"));
    std::string error;
    ASSERT_TRUE(server_->Start({"127.0.0.1", port_}, error)) << error;
  }
  void TearDown() override {
    if (HasFailure()) {
      test::PrintLogs(dir_, {"prometheus.log", "promtool.log"});
    }
    prometheus_.reset();
    server_.reset();
    fs::remove_all(dir_);
  }

  // Sends `request` as it stands and gives back the status of the reply (0:
  // none) and the reply.
  std::pair<int, std::string> Raw(const std::string& request) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string all;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
      char buf[8192];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        all.append(buf, static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
    const int status = all.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(all.c_str() + 9) : 0;
    return {status, all};
  }

  fs::path dir_;
  std::shared_ptr<CountedRegistry> registry_;
  int port_ = 0;
  std::unique_ptr<MetricsServer> server_;
  std::unique_ptr<Child> prometheus_;
};

TEST_F(MetricsHttp, RequestHeadsOfEveryForm) {
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    std::string head;
    int status;
  };
  const Case cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 200},
      {"GET /metrics?name[]=tq4_up&x=%20 HTTP/1.1\r\nHost: a\r\n\r\n", 200},
      {"GET /metrics HTTP/1.0\nHost: a\n\n", 200},  // ended by LF LF
      {"GET /metrics HTTP/1.0\n\n", 200},           // no header at all
      {"GET http://" + host + "/metrics HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 200},
      {"GET HTTP://example.org/metrics?x HTTP/1.1\r\n\r\n", 200},
      {"GET http://example.org HTTP/1.1\r\n\r\n", 200},  // the landing page
      {"HEAD / HTTP/1.1\r\n\r\n", 200},
      {"GET /nothing HTTP/1.1\r\n\r\n", 404},
      {"GET http://example.org/nothing HTTP/1.1\r\n\r\n", 404},
      {"POST /metrics HTTP/1.1\r\n\r\n", 405},
      {" /metrics HTTP/1.1\r\n\r\n", 400},  // empty method
      {"GET /metrics\r\n\r\n", 400},
      {"GET  /metrics HTTP/1.1\r\n\r\n", 400},
      {"GET /metrics HTTP/1.1 extra\r\n\r\n", 400},
      {"GET /metrics FTP/1.0\r\n\r\n", 400},
      {"GET /metrics HTTP/x.y\r\n\r\n", 400},
      {"G\"T /metrics HTTP/1.1\r\n\r\n", 400},
      {"GET metrics HTTP/1.1\r\n\r\n", 400},
      {"GET ftp://example.org/metrics HTTP/1.1\r\n\r\n", 400},
      {"\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    const auto [status, reply] = Raw(c.head);
    EXPECT_EQ(status, c.status) << c.head << "\n" << reply.substr(0, 200);
  }
  // HEAD gives the head of GET's reply, with its length, and no body.
  const auto get = Raw("GET / HTTP/1.1\r\n\r\n").second;
  const auto head = Raw("HEAD / HTTP/1.1\r\n\r\n").second;
  EXPECT_EQ(get.substr(0, head.size()), head);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

TEST_F(MetricsHttp, AFloodOfScrapesIsServedFromOneSerialisationUntilAChange) {
  auto& gauge =
      prometheus::BuildGauge().Name("tq4_test_value").Help("A value").Register(registry_->registry);
  prometheus::Gauge& g = gauge.Add({{"k", "v"}});
  g.Set(1);
  ASSERT_NE(HttpGet(port_, "/metrics").body.find("tq4_test_value{k=\"v\"} 1\n"), std::string::npos);
  const int before = registry_->collects.load();
  const auto start = Clock::now();
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(HttpGet(port_, "/metrics").status, 200);
  }
  // At most one more a second without a change.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
  EXPECT_LE(registry_->collects.load() - before, seconds.count() + 1);
  // A change told is in the next scrape.
  g.Set(2);
  server_->Changed();
  EXPECT_NE(HttpGet(port_, "/metrics").body.find("tq4_test_value{k=\"v\"} 2\n"), std::string::npos);
}

// The largest doubles, infinities and NaN, and label values with quotes,
// backslashes, line feeds and code page 1251: Prometheus takes every scrape
// and gives each value and label back as it was; promtool finds nothing to
// fix.
TEST_F(MetricsHttp, PrometheusReadsEveryValueAndLabelBack) {
  if (::access(kPrometheus, X_OK) != 0 || ::access(kPromtool, X_OK) != 0) {
    GTEST_SKIP() << kPrometheus << " or " << kPromtool
                 << " is not installed (scripts/setup installs prometheus)";
  }
  auto& family = prometheus::BuildGauge()
                     .Name("tq4_test_value")
                     .Help("Values at the edges, \\ and\nall")
                     .Register(registry_->registry);
  struct Case {
    const char* name;
    double value;
    const char* shown;  // as Prometheus' API gives it back
  };
  const Case cases[] = {
      {"max", DBL_MAX, "1.7976931348623157e+308"},
      {"below_max", 1.7976931348623155e308, "1.7976931348623155e+308"},
      {"min", -DBL_MAX, "-1.7976931348623157e+308"},
      {"tiny", DBL_TRUE_MIN, "5e-324"},
      {"inf", HUGE_VAL, "+Inf"},
      {"minus_inf", -HUGE_VAL, "-Inf"},
      {"nan", std::nan(""), "NaN"},
      {"sum", 0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    family.Add({{"case", c.name}}).Set(c.value);
  }
  // "Счётчик" in code page 1251, and the characters a label value escapes.
  const std::string cp1251 = "\xD1\xF7\xB8\xF2\xF7\xE8\xEA";
  family.Add({{"case", "label"}, {"port", cp1251 + " \"a\\b\"\nc"}}).Set(7);
  prometheus::BuildCounter()
      .Name("tq4_test_events_total")
      .Help("A counter")
      .Register(registry_->registry)
      .Add({})
      .Increment(DBL_MAX);
  server_->Changed();

  const std::string body = HttpGet(port_, "/metrics").body;
  std::ofstream(dir_ / "scrape.txt") << body;
  Child lint({"/bin/sh", "-c", std::string("exec ") + kPromtool + " check metrics < \"$0\"",
              (dir_ / "scrape.txt").string()},
             dir_ / "promtool.log");
  EXPECT_EQ(lint.WaitExit(60s), 0) << lint.Output() << "\n" << body;

  int promPort = 0;
  prometheus_ = test::StartPrometheus(dir_, port_, promPort, kServerStart);
  ASSERT_TRUE(prometheus_);
  // Every scrape taken: "up" is 1, and every sample is there.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto up = test::PromQuery(promPort, "up");
        return up.size() == 1 && up[0].second == "1" &&
               test::PromQuery(promPort, "tq4_test_value").size() == std::size(cases) + 1;
      },
      kSettle))
      << body;
  for (const Case& c : cases) {
    const auto got =
        test::PromQuery(promPort, std::string("tq4_test_value{case=\"") + c.name + "\"}");
    ASSERT_EQ(got.size(), 1U) << c.name;
    EXPECT_EQ(got[0].second, c.shown) << c.name;
  }
  const auto counter = test::PromQuery(promPort, "tq4_test_events_total");
  ASSERT_EQ(counter.size(), 1U);
  EXPECT_EQ(counter[0].second, "1.7976931348623157e+308");
  // The label comes back in UTF-8, its escapes undone (JSON escapes them again).
  const auto label = test::PromQuery(promPort, "tq4_test_value{case=\"label\"}");
  ASSERT_EQ(label.size(), 1U);
  EXPECT_NE(label[0].first.find("\"port\":\"Счётчик \\\"a\\\\b\\\"\\nc\""), std::string::npos)
      << label[0].first;
  const auto meta = HttpGet(promPort, "/api/v1/metadata?metric=tq4_test_value");
  EXPECT_NE(meta.body.find(R"("help":"Values at the edges, \\ and\nall")"), std::string::npos)
      << meta.body;
}

}  // namespace
}  // namespace tq4::monitor

namespace tq4::monitor {
namespace {

// Clients that each send a whole /metrics request and never read the reply,
// `count` of them open at a time, a new one (in place of the oldest) every
// `every`. Stopped when the object goes.
class NeverReadingClients {
 public:
  NeverReadingClients(int port, std::size_t count, Clock::duration every) {
    thread_ = std::thread([this, port, count, every] {
      std::deque<int> open;
      const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      while (!stop_.load()) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A small receive window: the reply stays in the server's hands.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
          ++sent_;
        }
        open.push_back(fd);
        if (open.size() > count) {
          ::close(open.front());
          open.pop_front();
        }
        std::this_thread::sleep_for(every);
      }
      for (const int fd : open) {
        ::close(fd);
      }
    });
  }
  ~NeverReadingClients() {
    stop_.store(true);
    thread_.join();
  }
  NeverReadingClients(const NeverReadingClients&) = delete;
  NeverReadingClients& operator=(const NeverReadingClients&) = delete;
  int Sent() const { return sent_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

std::size_t Lines(const fs::path& path) {
  const std::string text = test::ReadText(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// tq4-monitor with 64 descriptors (ulimit -n 64) serving 250 requests a
// second that are never read: the CSV lines and the state saves go on,
// every scrape of a real Prometheus gets its answer, and the monitor stops
// on SIGTERM as ever.
TEST(MonitorUnderAFlood, RequestsNeverReadTakeNoLineNoSaveNoScrape) {
  if (::access(kPrometheus, X_OK) != 0) {
    GTEST_SKIP() << kPrometheus << " is not installed (scripts/setup installs prometheus)";
  }
  const fs::path dir = test::MakeTestFolder("tq4_metrics_flood");
  devsim::Options sim;
  sim.link = (dir / "tty").string();
  sim.address = 5;
  sim.serial = 0x1234;
  sim.counterRate = 1000;
  devsim::Simulator simulator(sim);
  simulator.Start();
  const int metricsPort = test::FreePort();
  std::ofstream(dir / "tq4_cfg.ini") << "[LINK]\nComPort=" << sim.link << "\nBaudRate=19200\n";
  Child monitor({"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\"", TQ4_MONITOR_EXE, "--config",
                 (dir / "tq4_cfg.ini").string(), "--adapters", "5", "--interval", "0.2", "--listen",
                 "127.0.0.1:" + std::to_string(metricsPort), "--csv-dir", (dir / "csv").string(),
                 "--state-dir", (dir / "state").string()},
                dir / "monitor.log");
  ASSERT_TRUE(WaitUntil([&] { return HttpGet(metricsPort, "/metrics").status == 200; }, 30s))
      << monitor.Output();
  int promPort = 0;
  // Scrapes every 2 s with a time-out as long: a busy machine alone fails none.
  auto prometheus = test::StartPrometheus(dir, metricsPort, promPort, kServerStart, "2s");
  ASSERT_TRUE(prometheus);
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto up = test::PromQuery(promPort, "up");
        return up.size() == 1 && up[0].second == "1";
      },
      kSettle));
  const fs::path csv =
      dir / "csv" / ("tq4-" + LocalDate(std::chrono::system_clock::now()) + ".csv");
  const std::size_t linesBefore = Lines(csv);
  const auto stateBefore =
      fs::last_write_time(dir / "state" / fs::directory_iterator(dir / "state")->path().filename());
  {
    NeverReadingClients crowd(metricsPort, 300, 4ms);
    std::this_thread::sleep_for(12s);
    EXPECT_GE(crowd.Sent(), 100);
    // Lines and saves went on, and a scrape of our own is answered too.
    EXPECT_GT(Lines(csv), linesBefore);
    EXPECT_EQ(HttpGet(metricsPort, "/metrics").status, 200);
    // Every scrape of the last 10 s succeeded, and there were some.
    const auto worst = test::PromQuery(promPort, "min_over_time(up[10s])");
    const auto count = test::PromQuery(promPort, "count_over_time(up[10s])");
    ASSERT_EQ(worst.size(), 1U);
    ASSERT_EQ(count.size(), 1U);
    EXPECT_EQ(worst[0].second, "1") << "a scrape failed during the flood";
    EXPECT_GE(std::stoi(count[0].second), 3);
  }
  EXPECT_GT(
      fs::last_write_time(dir / "state" / fs::directory_iterator(dir / "state")->path().filename()),
      stateBefore);
  EXPECT_EQ(monitor.Stop(SIGTERM, 10s), 0);
  const std::string log = monitor.Output();
  EXPECT_EQ(log.find("cannot write"), std::string::npos) << log;
  EXPECT_EQ(log.find("disk full"), std::string::npos) << log;
  if (HasFailure()) {
    test::PrintLogs(dir, {"monitor.log", "prometheus.log"});
  }
  prometheus.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tq4::monitor
