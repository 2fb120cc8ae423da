// Speed of the device commands against the simulated adapter on a
// pseudo-terminal: readouts back to back with an instant reply, the
// processor time that a 5 s time-out wait costs (it should sleep, not spin),
// and how long finding the adapters on a line takes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "app/AppState.h"
#include "app/rcfile.h"
#include "codec/PR_ASCII.h"
#include "devsim/Simulator.h"
#include "link/ConsoleHost.h"
#include "link/DeviceCommands.h"
#include "link/DeviceFind.h"
#include "port/Port_new.h"
#include "scan_floor.h"

namespace {

using namespace tq4;

// Processor seconds (user + system) used by the whole process so far.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A port, a host and the commands, wired as the window wires them.
struct Rig {
  explicit Rig(const devsim::Options& options) : sim(options) {
    AppConfig = TAppConfig{};
    port.Settings().SetPortName(sim.Start());
    port.Settings().SetBaudRate(115200);
    port.OnReceiveData = [this](const std::string& data) { commands.PortReceiveData(data); };
  }
  ~Rig() {
    port.Close();
    sim.Stop();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  devsim::Simulator sim;
  ConsoleHost host;
  TPort port;
  TAppState state;
  DeviceCommands commands{host, port, state};
};

// Readouts per second, the device answering at once; io_ms is the mean time
// from the end of the write to the moment the reply was taken.
void BM_ReadoutBackToBack(benchmark::State& st) {
  Rig rig(devsim::Options{});
  long double io = 0;
  std::int64_t failed = 0;
  for (auto _ : st) {
    const TReadout r = rig.commands.Readout();
    io += r.elapsed;
    failed += r.outcome == TReadout::Ok ? 0 : 1;
  }
  st.SetItemsProcessed(st.iterations());
  st.counters["io_ms"] = static_cast<double>(io * 1000 / static_cast<long double>(st.iterations()));
  st.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_ReadoutBackToBack)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// How soon a waiting exchange takes a reply once the receive handler has fed
// its last byte to the decoder: another thread plays the port's event thread
// and hands over a whole frame as soon as the request is on the line.
void BM_ReplyTakenAfterLastByte(benchmark::State& st) {
  devsim::Options o;
  o.silent = true;
  Rig rig(o);
  rig.port.Open();
  const std::string frame = EncodeFrame(std::string("\xFE\x01\x00", 3));
  double sum = 0;
  double worst = 0;
  for (auto _ : st) {
    const std::size_t before = rig.sim.RequestCount();
    std::chrono::steady_clock::time_point fed;
    std::thread feeder([&] {
      rig.sim.WaitForRequests(before + 1, std::chrono::seconds(2));
      fed = std::chrono::steady_clock::now();
      rig.commands.PortReceiveData(frame);
    });
    std::string reply;
    long double elapsed = 0;
    rig.commands.DeviceExchange(std::string(1, '\x0A'), reply, elapsed, 5.0L);
    const auto taken = std::chrono::steady_clock::now();
    feeder.join();
    const double us = std::chrono::duration<double, std::micro>(taken - fed).count();
    sum += us;
    worst = std::max(worst, us);
  }
  st.counters["mean_us"] = sum / static_cast<double>(st.iterations());
  st.counters["max_us"] = worst;
}
BENCHMARK(BM_ReplyTakenAfterLastByte)->Unit(benchmark::kMillisecond)->Iterations(200);

// One 5 s time-out against a silent device: processor seconds used by the
// whole process meanwhile (the exchange's wait, the port's event thread and
// the simulator together), and that as a share of one core.
void BM_TimeoutWaitCpu(benchmark::State& st) {
  devsim::Options o;
  o.silent = true;
  Rig rig(o);
  rig.port.Open();
  double cpu = 0;
  double wall = 0;
  for (auto _ : st) {
    const double c0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::string reply;
    long double elapsed = 0;
    const bool ok = rig.commands.DeviceExchange(std::string(1, '\x80'), reply, elapsed, 5.0L);
    benchmark::DoNotOptimize(ok);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += CpuSeconds() - c0;
  }
  st.counters["cpu_s"] = cpu / static_cast<double>(st.iterations());
  st.counters["cpu_pct_of_core"] = 100 * cpu / wall;
}
BENCHMARK(BM_TimeoutWaitCpu)->Unit(benchmark::kSecond)->Iterations(1);

// A scan of addresses 0 to 254 at 19200 baud with nothing on the line (the
// goal is at most 5 s). Also the processor time it costs, and the same scan
// with two adapters present.
void BM_ScanLine19200(benchmark::State& st) {
  devsim::Options o;
  o.silent = st.range(0) == 0;
  o.address = 17;
  o.others = {devsim::Adapter{200, 0x2222, 0xC000, 0}};
  o.baud = 19200;  // the adapters answer at the line's pace
  Rig rig(o);
  rig.port.Settings().SetBaudRate(19200);
  rig.port.Open();
  double cpu = 0;
  double wall = 0;
  int found = 0;
  for (auto _ : st) {
    const double c0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    TScanRequest request;  // 0..254
    const TScanResult r = rig.commands.ScanAdapters(request);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += CpuSeconds() - c0;
    found = r.Found();
  }
  const auto n = static_cast<double>(st.iterations());
  st.counters["scan_s"] = wall / n;
  st.counters["ms_per_address"] = 1000 * wall / n / 255;
  st.counters["cpu_s"] = cpu / n;
  st.counters["found"] = found;
}
// The empty-line scan at `baud` beside the wire's limit and the floor, in
// one run: the line time of the 255 requests alone (wire_s), and a minimal C
// scanner with the same rule on the same line (floor_s, scan_floor.c).
// Ratios: scan_per_wire (goals: at most 1.3 at 9600, 1.5 at 115200) and
// scan_per_floor. Each scan alternates with a floor scan, so that the
// machine's load meets both alike.
void BM_ScanEmptyLine(benchmark::State& st) {
  const auto baud = static_cast<std::int32_t>(st.range(0));
  devsim::Options o;
  o.silent = true;
  o.baud = baud;
  Rig rig(o);
  rig.port.Settings().SetBaudRate(baud);
  double wall = 0;
  double floor = 0;
  for (auto _ : st) {
    rig.port.Open();
    const auto t0 = std::chrono::steady_clock::now();
    TScanRequest request;  // 0..254
    const TScanResult r = rig.commands.ScanAdapters(request);
    benchmark::DoNotOptimize(r.done);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rig.port.Close();
    const auto f0 = std::chrono::steady_clock::now();
    if (ScanFloor(rig.sim.SlavePath().c_str(), baud, 0, 254) < 0) {
      st.SkipWithError("the floor scanner cannot open the line");
      return;
    }
    floor += std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
  }
  const auto n = static_cast<double>(st.iterations());
  const double wire = 255.0 * 12 * 10 / baud;
  st.counters["scan_s"] = wall / n;
  st.counters["ms_per_address"] = 1000 * wall / n / 255;
  st.counters["wire_s"] = wire;
  st.counters["floor_s"] = floor / n;
  st.counters["scan_per_wire"] = wall / n / wire;
  st.counters["floor_per_wire"] = floor / n / wire;
  st.counters["scan_per_floor"] = wall / floor;
}
BENCHMARK(BM_ScanEmptyLine)
    ->ArgName("baud")
    ->Arg(9600)
    ->Arg(19200)
    ->Arg(115200)
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();

// One adapter of unknown address (77) and baud rate found over the eight
// standard rates, the port configured at 19200: at 38400 (the fifth rate
// looked at) and at 1200 (the last). find_s against the goal of 3 s (per_goal),
// and against the line time of what went over the wire (wire_s: the broadcast
// at each rate, twice where nothing answered, its reply and the readout).
void BM_FindOneAdapter(benchmark::State& st) {
  const auto baud = static_cast<std::int32_t>(st.range(0));
  devsim::Options o;
  o.address = 77;
  o.baud = baud;
  Rig rig(o);
  rig.port.Settings().SetBaudRate(19200);
  double wall = 0;
  int found = 0;
  double wire = 0;
  for (auto _ : st) {
    TFindRequest request;
    request.rates = FindRates(19200);
    const auto t0 = std::chrono::steady_clock::now();
    const TFindResult r = FindAdapters(rig.commands, rig.port, request);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    found = r.Found();
    wire = 0;
    for (const std::int32_t rate : request.rates) {
      const double chars = rate == baud ? 12 + 12 + 12 + 84 : 2 * 12;
      wire += chars * 10 / rate;
    }
  }
  const auto n = static_cast<double>(st.iterations());
  st.counters["find_s"] = wall / n;
  st.counters["per_goal"] = wall / n / 3.0;
  st.counters["wire_s"] = wire;
  st.counters["per_wire"] = wall / n / wire;
  st.counters["found"] = found;
}
BENCHMARK(BM_FindOneAdapter)
    ->ArgName("baud")
    ->Arg(38400)
    ->Arg(1200)
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();

BENCHMARK(BM_ScanLine19200)
    ->ArgName("adapters")
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
