// Serial port speed on a pseudo-terminal with the simulated adapter answering at
// once: the request/reply round trip through TPort beside the same exchange done
// with plain reads and writes on the terminal, and the processor time an open, idle
// port uses. Each round-trip benchmark reports its median and 99th percentile.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/PR_ASCII.h"
#include "devsim/Simulator.h"
#include "port/Port_new.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string& Request() {
  static const std::string frame = tq4::EncodeFrame(std::string("\xFF\xFE\x80", 3));
  return frame;
}

void Report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) {
    return;
  }
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// The exchange with nothing but the terminal in between: write the request, then
// poll and read until the reply's LF.
void BM_RawPtyRoundTrip(benchmark::State& state) {
  tq4::devsim::Simulator sim;
  const std::string path = sim.Start();
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot open the terminal");
    return;
  }
  std::vector<double> us;
  char buf[512];
  for (auto _ : state) {
    const auto start = Clock::now();
    if (::write(fd, Request().data(), Request().size()) != static_cast<ssize_t>(Request().size())) {
      state.SkipWithError("write failed");
      break;
    }
    bool done = false;
    while (!done) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 1000);
      const ssize_t n = ::read(fd, buf, sizeof buf);
      done = n > 0 && buf[n - 1] == '\n';
    }
    const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    us.push_back(took);
    state.SetIterationTime(took / 1e6);
  }
  ::close(fd);
  Report(state, us);
}
BENCHMARK(BM_RawPtyRoundTrip)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The same exchange through TPort: SendData, then the event thread's receive burst
// feeds the frame decoder and wakes the waiting caller.
void BM_PortRoundTrip(benchmark::State& state) {
  tq4::devsim::Simulator sim;
  const std::string path = sim.Start();
  tq4::TPort port;
  port.Settings().SetPortName(path);
  port.Settings().SetBaudRate(static_cast<std::int32_t>(state.range(0)));
  tq4::TProtocol_Ascii decoder;
  std::mutex mutex;
  std::condition_variable arrived;
  port.OnReceiveData = [&](const std::string& data) {
    decoder.PutData(data);
    std::lock_guard<std::mutex> lock(mutex);
    arrived.notify_all();
  };
  port.Open();
  if (!port.Active()) {
    state.SkipWithError("cannot open the port");
    return;
  }
  std::vector<double> us;
  for (auto _ : state) {
    decoder.Reset();
    const auto start = Clock::now();
    port.SendData(Request());
    std::unique_lock<std::mutex> lock(mutex);
    std::string reply;
    while ((reply = decoder.GetFrame()).empty()) {
      arrived.wait_for(lock, std::chrono::milliseconds(100));
    }
    const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    us.push_back(took);
    state.SetIterationTime(took / 1e6);
  }
  port.Close();
  Report(state, us);
}
BENCHMARK(BM_PortRoundTrip)
    ->Arg(19200)
    ->Arg(115200)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// How long the main thread waits for the frame decoder (one GetFrame) while a fast
// source floods the port, whose thread feeds the decoder burst by burst. A burst
// is bounded in size, so the wait stays short however fast the source is.
void BM_GetFrameUnderFlood(benchmark::State& state) {
  tq4::devsim::Simulator sim;
  const std::string path = sim.Start();
  tq4::TPort port;
  port.Settings().SetPortName(path);
  tq4::TProtocol_Ascii decoder;
  port.OnReceiveData = [&](const std::string& data) { decoder.PutData(data); };
  port.Open();
  if (!port.Active()) {
    state.SkipWithError("cannot open the port");
    return;
  }
  std::atomic<bool> flooding{true};
  std::thread source([&] {
    const std::string noise(64 * 1024, '0');  // hex digits without a start: never a frame
    while (flooding.load() && sim.SendRaw(noise)) {
    }
  });
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(decoder.GetFrame());
    const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    us.push_back(took);
    state.SetIterationTime(took / 1e6);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  flooding = false;
  port.Close();
  sim.Stop();
  source.join();
  Report(state, us);
}
BENCHMARK(BM_GetFrameUnderFlood)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

double CpuSeconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// Processor time of the whole process while one port sits open with nothing on
// the line, in milliseconds per second of waiting.
void BM_IdleOpenPortCpu(benchmark::State& state) {
  tq4::devsim::Simulator sim;
  const std::string path = sim.Start();
  tq4::TPort port;
  port.Settings().SetPortName(path);
  port.Open();
  if (!port.Active()) {
    state.SkipWithError("cannot open the port");
    return;
  }
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double before = CpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    wall += std::chrono::duration<double>(Clock::now() - start).count();
    cpu += CpuSeconds() - before;
  }
  state.counters["cpu_ms_per_s"] = wall > 0 ? cpu * 1000.0 / wall : 0.0;
}
BENCHMARK(BM_IdleOpenPortCpu)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
