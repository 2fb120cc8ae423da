// Speed of the number scanner on the literal forms it meets in expressions and
// in the settings file; and the scan for adapters on a line with three of them,
// whose figures are the list found, the addresses asked again and the time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/rcfile.h"
#include "devsim/Simulator.h"
#include "expr/GetExpr.h"
#include "link/ConsoleHost.h"
#include "link/DeviceCommands.h"
#include "port/Port_new.h"

namespace {

void BM_ScanNumber(benchmark::State& state, const char* text) {
  for (auto _ : state) {
    const char* end = nullptr;
    long double value = 0;
    benchmark::DoNotOptimize(tq4::ScanNumber(text, end, value));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK_CAPTURE(BM_ScanNumber, integer, "4800");
BENCHMARK_CAPTURE(BM_ScanNumber, hex, "0xFFFF");
BENCHMARK_CAPTURE(BM_ScanNumber, fraction, "123.456");
BENCHMARK_CAPTURE(BM_ScanNumber, exponent, "-12.5e2");
BENCHMARK_CAPTURE(BM_ScanNumber, big_exponent, "1e1234");
BENCHMARK_CAPTURE(BM_ScanNumber, refused, "12abc");

// A scan of 0..254 at 19200 baud on a line with adapters at 5, 7 and 9,
// answering at the line's pace; with `pause` (ms, the argument) each reply
// comes in two pieces that far apart, as from a USB converter on a busy
// machine. Counters: scans whose list was not exactly 5, 7 and 9
// (wrong_lists), addresses asked again per scan (reasks, and the most in one
// scan, max_reasks), and the mean time of a scan (scan_s). Run it on a quiet
// machine and under load (stress-ng) to compare.
void BM_ScanThreeAdapters(benchmark::State& st) {
  using namespace tq4;
  const int pause = static_cast<int>(st.range(0));
  devsim::Options o;
  o.address = 5;
  o.serial = 0x5555;
  o.others = {devsim::Adapter{7, 0x7777, 0xC000, 0}, devsim::Adapter{9, 0x9999, 0xC000, 0}};
  o.baud = 19200;
  if (pause > 0) {
    o.splitPieces = 2;
    o.splitGapMs = pause;
  }
  AppConfig = TAppConfig{};
  devsim::Simulator sim(o);
  ConsoleHost host;
  TPort port;
  TAppState state;
  DeviceCommands commands(host, port, state);
  port.Settings().SetPortName(sim.Start());
  port.Settings().SetBaudRate(19200);
  port.OnReceiveData = [&commands](const std::string& data) { commands.PortReceiveData(data); };
  port.Open();
  const std::vector<int> expected = {5, 7, 9};
  int wrong = 0;
  int reasks = 0;
  int most = 0;
  double wall = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    const TScanResult r = commands.ScanAdapters(TScanRequest{});  // 0..254
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<int> listed;
    for (const TProbe& p : r.answers) {
      listed.push_back(p.outcome == TProbe::Found ? p.address : -1);
    }
    wrong += listed == expected ? 0 : 1;
    reasks += r.again;
    most = std::max(most, r.again);
  }
  port.Close();
  sim.Stop();
  const auto n = static_cast<double>(st.iterations());
  st.counters["wrong_lists"] = wrong;
  st.counters["reasks"] = reasks / n;
  st.counters["max_reasks"] = most;
  st.counters["scan_s"] = wall / n;
}
BENCHMARK(BM_ScanThreeAdapters)
    ->ArgName("pause_ms")
    ->Arg(0)
    ->Arg(40)
    ->Unit(benchmark::kSecond)
    ->Iterations(10)
    ->UseRealTime();

}  // namespace
