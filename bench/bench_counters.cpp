// The Counters window's redraw: a day at one readout a second (86,400
// readouts of 8 counters and 5 channels, 13 series) decimated to the pixel
// columns of a 24 h chart 1000 pixels wide, all 13 series ticked. The floor
// is a plain copy of the same points (the times and the 13 series' values),
// the least any drawing of them must touch; `ratio` is the redraw's time over
// the floor's, taken in one run (goal: the redraw under 30 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "ui/CounterChart.h"
#include "ui/CountersModel.h"

namespace {

constexpr std::size_t kDay = 86400;

const tq4::CountersModel& Day() {
  static const tq4::CountersModel model = [] {
    tq4::CountersModel m(kDay);
    std::array<std::uint32_t, tq4::kCounterSeries> raw{};
    for (std::size_t i = 0; i < kDay; ++i) {
      tq4::CountersReadout r;
      r.time = static_cast<double>(i);
      r.wall = {46392.0 + static_cast<double>(i) / 86400, 60};
      if (i % 997 != 0) {  // now and then a failed readout
        for (std::size_t k = 0; k < raw.size(); ++k) {
          raw[k] += static_cast<std::uint32_t>((k + 1) * (10 + i % 7));
        }
        r.counters = raw;
        for (std::size_t j = 0; j < tq4::kChannelSeries; ++j) {
          r.channels[j] = raw[j] * 0.001 + std::sin(static_cast<double>(i) / 600);
        }
      }
      m.Take(r);
    }
    return m;
  }();
  return model;
}

tq4::ChartRequest Request() {
  tq4::ChartRequest req;
  for (std::size_t k = 0; k < tq4::kSeriesCount; ++k) {
    req.series.push_back(k);
  }
  req.quantity = tq4::Quantity::Rate;
  req.window = tq4::ChartWindow::Day;
  req.width = 1000;
  req.height = 400;
  return req;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void BM_CountersRedrawDay(benchmark::State& state) {
  const tq4::CountersModel& m = Day();
  const tq4::ChartRequest req = Request();
  std::vector<std::vector<double>> copy(tq4::kSeriesCount + 1, std::vector<double>(m.Size()));
  double redraw = 0;
  double floor = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    const tq4::ChartFrame f = tq4::MakeChartFrame(m, req);
    benchmark::DoNotOptimize(f.lines.data());
    auto u = std::chrono::steady_clock::now();
    redraw += Seconds(u - t);
    // The floor: every point copied once.
    for (std::size_t i = 0; i < m.Size(); ++i) {
      copy[0][i] = m.Time(i);
    }
    for (std::size_t k = 0; k < tq4::kSeriesCount; ++k) {
      for (std::size_t i = 0; i < m.Size(); ++i) {
        copy[k + 1][i] = m.Rate(k, i);
      }
    }
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    floor += Seconds(std::chrono::steady_clock::now() - u);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["redraw_ms"] = redraw / n * 1000;
  state.counters["floor_ms"] = floor / n * 1000;
  state.counters["ratio"] = floor > 0 ? redraw / floor : 0;
  state.counters["points"] = static_cast<double>(m.Size() * tq4::kSeriesCount);
}
BENCHMARK(BM_CountersRedrawDay)->Unit(benchmark::kMillisecond);

}  // namespace
