// The bus monitor's use of the line and of the machine.
//
//   BM_MonitorRound/N      a round of N adapters at 19200 baud with --interval 0,
//                          against the line time of N readouts (96 characters of
//                          10 bits each: 50 ms); wire_share is line time / round time
//   BM_ReadoutsLikeTq4Read the same for one adapter read back to back, as
//                          tq4-read --count N --interval 0 does
//   BM_MonitorCost         the tq4-monitor program polling two adapters every
//                          second with /metrics scraped every second: processor
//                          time (percent of one core) and peak resident memory
//   BM_Tq4ReadCost         tq4-read --count S --interval 1 on one adapter, the same
//                          figures
//
// The simulator paces its replies at 19200 baud and waits a request's line time
// (12 characters, about 6 ms) before it answers, so that the pseudo-terminal
// carries the line's timing. The programs' runs last TQ4_BENCH_SECONDS (default
// 60) seconds.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "../tests/monitor/Servers.h"
#include "app/AppState.h"
#include "app/rcfile.h"
#include "devsim/Simulator.h"
#include "link/ConsoleHost.h"
#include "link/DeviceCommands.h"
#include "monitor/Monitor.h"
#include "port/Port_new.h"

namespace {

using namespace tq4;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kBaud = 19200;
// One readout on the wire: a 12-character request and an 84-character reply.
constexpr double kReadoutLineSeconds = 96.0 * 10 / kBaud;

devsim::Options PacedLine(int adapters, const std::string& link) {
  devsim::Options o;
  o.link = link;
  o.address = 1;
  o.baud = kBaud;
  o.replyDelayMs = 6;  // the request's own line time
  o.counterRate = 1;
  for (int i = 1; i < adapters; ++i) {
    o.others.push_back(
        {static_cast<std::uint8_t>(1 + i), static_cast<std::uint16_t>(0x2000 + i), 0xC000, 0});
  }
  return o;
}

// A folder for the links, the logs and an empty settings file, removed at exit.
struct Scratch {
  Scratch()
      : dir(std::filesystem::temp_directory_path() /
            ("tq4_bench_monitor_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "empty.ini");
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

const Scratch& TheScratch() {
  static const Scratch scratch;
  return scratch;
}

std::string TempLink(const char* name) { return (TheScratch().dir / name).string(); }

// Settings with nothing in them: the options say it all.
std::string NoSettings() { return (TheScratch().dir / "empty.ini").string(); }

// Hands each finished round to the benchmark loop.
class RoundClock : public monitor::MonitorSink {
 public:
  void Readout(const monitor::Sample& s) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    failed_ += s.outcome == monitor::Outcome::Ok ? 0 : 1;
  }
  void RoundFinished(const std::string& /*port*/, const monitor::RoundInfo& round) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    rounds_.push_back(round);
    cv_.notify_all();
  }
  // The duration of round `index` (0 first), waiting for it.
  std::optional<double> Round(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, 30s, [&] { return rounds_.size() > index; })) {
      return std::nullopt;
    }
    return std::chrono::duration<double>(rounds_[index].duration).count();
  }
  int Failed() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<monitor::RoundInfo> rounds_;
  int failed_ = 0;
};

void BM_MonitorRound(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  devsim::Simulator sim(PacedLine(n, TempLink("round")));
  monitor::MonitorSettings settings;
  settings.port = sim.Start();
  settings.baud = kBaud;
  for (int i = 0; i < n; ++i) {
    settings.adapters.addresses.push_back(static_cast<std::uint8_t>(1 + i));
  }
  settings.interval = 0;
  settings.timeout = 1;
  RoundClock rounds;
  monitor::Monitor mon(settings, {&rounds});
  mon.OnMessage = [](const std::string&) {};
  std::thread poller([&mon] { mon.Run(); });
  std::size_t index = 1;  // the first round opens the port: not counted
  double total = 0;
  for (auto _ : st) {
    const auto seconds = rounds.Round(index++);
    if (!seconds) {
      st.SkipWithError("no round finished");
      break;
    }
    total += *seconds;
    st.SetIterationTime(*seconds);
  }
  mon.Stop();
  poller.join();
  const double mean = total / static_cast<double>(st.iterations());
  st.counters["round_ms"] = mean * 1000;
  st.counters["line_ms"] = n * kReadoutLineSeconds * 1000;
  st.counters["wire_share_pct"] = 100 * n * kReadoutLineSeconds / mean;
  st.counters["failed"] = rounds.Failed();
}
BENCHMARK(BM_MonitorRound)
    ->Arg(1)
    ->Arg(3)
    ->Arg(8)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ReadoutsLikeTq4Read(benchmark::State& st) {
  devsim::Simulator sim(PacedLine(1, TempLink("read")));
  AppConfig = TAppConfig{};
  AppConfig.AdapterAddr = 1;
  ConsoleHost host;
  TPort port;
  TAppState state;
  DeviceCommands commands(host, port, state);
  port.Settings().SetPortName(sim.Start());
  port.Settings().SetBaudRate(kBaud);
  port.OnReceiveData = [&commands](const std::string& data) { commands.PortReceiveData(data); };
  (void)commands.Readout();  // opens the port
  double total = 0;
  int failed = 0;
  for (auto _ : st) {
    const auto start = Clock::now();
    failed += commands.Readout().outcome == TReadout::Ok ? 0 : 1;
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    total += s;
    st.SetIterationTime(s);
  }
  port.Close();
  const double mean = total / static_cast<double>(st.iterations());
  st.counters["readout_ms"] = mean * 1000;
  st.counters["wire_share_pct"] = 100 * kReadoutLineSeconds / mean;
  st.counters["failed"] = failed;
}
BENCHMARK(BM_ReadoutsLikeTq4Read)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

int BenchSeconds() {
  const char* s = std::getenv("TQ4_BENCH_SECONDS");
  const int v = s != nullptr ? std::atoi(s) : 0;
  return v > 0 ? v : 60;
}

// Processor seconds and peak resident memory of a child that ended.
struct ChildUsage {
  double cpu = 0;
  double maxRssMb = 0;
};

ChildUsage Reap(pid_t pid) {
  int status = 0;
  rusage u{};
  ::wait4(pid, &status, 0, &u);
  ChildUsage r;
  r.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
          static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  r.maxRssMb = static_cast<double>(u.ru_maxrss) / 1024;
  return r;
}

pid_t Start(const std::vector<std::string>& args, const std::string& log) {
  // The test helper starts and stops children; here the child is reaped with
  // wait4 to read its usage, so the pid is taken over.
  test::Child child(args, log);
  const pid_t pid = child.Pid();
  child.Release();
  return pid;
}

void BM_MonitorCost(benchmark::State& st) {
  devsim::Simulator sim(PacedLine(2, TempLink("cost")));
  const std::string link = sim.Start();
  const int seconds = BenchSeconds();
  for (auto _ : st) {
    const int port = test::FreePort();
    const pid_t pid = Start(
        {TQ4_MONITOR_EXE, "--config", NoSettings(), "--port", link, "--baud", std::to_string(kBaud),
         "--adapters", "1,2", "--interval", "1", "--listen", "127.0.0.1:" + std::to_string(port)},
        link + ".monitor.log");
    int scrapes = 0;
    const auto start = Clock::now();
    for (int i = 0; i < seconds; ++i) {
      std::this_thread::sleep_until(start + std::chrono::seconds(i + 1));
      scrapes += test::HttpGet(port, "/metrics").status == 200 ? 1 : 0;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    ::kill(pid, SIGTERM);
    const ChildUsage u = Reap(pid);
    st.SetIterationTime(wall);
    st.counters["cpu_pct"] = 100 * u.cpu / wall;
    st.counters["max_rss_MB"] = u.maxRssMb;
    st.counters["scrapes_ok"] = scrapes;
    st.counters["readouts"] = static_cast<double>(sim.RequestCount());
  }
}
BENCHMARK(BM_MonitorCost)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Scrapes while 50 slow clients trickle a byte every 0.1 s each, and how long
// SIGTERM then takes to end the monitor.
void BM_ScrapeAmongSlowClients(benchmark::State& st) {
  devsim::Simulator sim(PacedLine(2, TempLink("slow")));
  const std::string link = sim.Start();
  for (auto _ : st) {
    const int port = test::FreePort();
    const pid_t pid = Start(
        {TQ4_MONITOR_EXE, "--config", NoSettings(), "--port", link, "--baud", std::to_string(kBaud),
         "--adapters", "1,2", "--interval", "1", "--listen", "127.0.0.1:" + std::to_string(port)},
        link + ".monitor.log");
    test::WaitUntil([port] { return test::HttpGet(port, "/metrics").status == 200; }, 30s);
    double worst = 0;
    double sum = 0;
    int ok = 0;
    constexpr int kScrapes = 20;
    {
      test::SlowClients slow(port, 50, 100ms);
      for (int i = 0; i < kScrapes; ++i) {
        const auto start = Clock::now();
        ok += test::HttpGet(port, "/metrics").status == 200 ? 1 : 0;
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        worst = std::max(worst, took);
        sum += took;
        std::this_thread::sleep_for(250ms);
      }
      const auto stopAt = Clock::now();
      ::kill(pid, SIGTERM);
      Reap(pid);
      st.counters["sigterm_ms"] =
          std::chrono::duration<double>(Clock::now() - stopAt).count() * 1000;
    }
    st.SetIterationTime(sum);
    st.counters["scrape_mean_ms"] = sum / kScrapes * 1000;
    st.counters["scrape_max_ms"] = worst * 1000;
    st.counters["scrapes_ok"] = ok;
  }
}
BENCHMARK(BM_ScrapeAmongSlowClients)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Tq4ReadCost(benchmark::State& st) {
  devsim::Simulator sim(PacedLine(1, TempLink("readcost")));
  const std::string link = sim.Start();
  const int seconds = BenchSeconds();
  for (auto _ : st) {
    const auto start = Clock::now();
    const pid_t pid = Start(
        {TQ4_READ_EXE, "--config", NoSettings(), "--port", link, "--baud", std::to_string(kBaud),
         "--adapter", "1", "--count", std::to_string(seconds), "--interval", "1", "--csv"},
        link + ".read.log");
    const ChildUsage u = Reap(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    st.SetIterationTime(wall);
    st.counters["cpu_pct"] = 100 * u.cpu / wall;
    st.counters["max_rss_MB"] = u.maxRssMb;
    st.counters["readouts"] = static_cast<double>(sim.RequestCount());
  }
}
BENCHMARK(BM_Tq4ReadCost)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
