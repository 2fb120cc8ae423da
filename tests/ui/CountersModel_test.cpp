// The Counters window's model and chart, as tables: readouts in, the table's
// rows, the chart's pixel columns, scales, marks, the marker and the export out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "ui/CounterChart.h"
#include "ui/CountersModel.h"

namespace tq4 {
namespace {

// 2027-01-05 10:00:00 local, as a TDateTime.
const TDateTime kTen = EncodeDateTime({2027, 1, 5, 10, 0, 0, 0});

// Counter 1 at `raw` (all counters k times it), none for a failed readout.
CountersReadout At(double time, std::optional<std::uint32_t> raw,
                   std::optional<double> channel1 = std::nullopt) {
  CountersReadout r;
  r.time = time;
  r.wall = {kTen + time / 86400, 60};
  if (raw) {
    std::array<std::uint32_t, kCounterSeries> c{};
    for (std::size_t k = 0; k < c.size(); ++k) {
      c[k] = static_cast<std::uint32_t>(*raw * (k + 1));
    }
    r.counters = c;
  }
  r.channels[0] = channel1;
  return r;
}

// `r` with channel 1 made of the counters `reads` (bit k: counter k + 1).
CountersReadout Reading(CountersReadout r, std::uint8_t reads) {
  r.reads[0] = reads;
  return r;
}

TEST(CountersModel, APausedViewShowsWhatItShowedAndCountsOn) {
  CountersModel m;
  m.Take(At(0, 100));
  m.Take(At(1, 110));
  m.Pause();
  const std::vector<CountersRow> shown = m.Rows();
  m.Take(At(2, 130));
  m.Take(At(3, std::nullopt));
  EXPECT_TRUE(m.Paused());
  EXPECT_EQ(m.Size(), 2U);
  EXPECT_EQ(m.End(), 1.0);
  EXPECT_EQ(m.Rows()[0].total, shown[0].total);
  EXPECT_EQ(m.Rows()[0].total, 10.0);
  m.Resume();
  EXPECT_EQ(m.Size(), 4U);
  m.Take(At(4, 150));
  const CountersRow row = m.Rows()[0];
  EXPECT_EQ(row.total, 50.0);
  EXPECT_EQ(row.delta, 20.0);
  EXPECT_EQ(row.rate, std::nullopt);    // after the failed readout
  EXPECT_EQ(m.Rows()[2].total, 150.0);  // counter 3 counts 3 times as much
}

TEST(CountersModel, RowsOfCountersAndChannels) {
  struct Case {
    const char* name;
    std::vector<CountersReadout> in;
    std::size_t series;
    CountersRow want;
  };
  const std::vector<Case> cases = {
      {"a first readout", {At(0, 7)}, 0, {{}, 7.0, 0.0, std::nullopt, std::nullopt, 0, false}},
      {"a wrap is carried",
       {At(0, 0xFFFFFF00U), At(1, 0x100)},
       0,
       {{}, 256.0, 512.0, 512.0, 512.0, 0, false}},
      {"a reset is marked, with no rate",
       {At(0, 3000000000U), At(1, 3000001000U), At(2, 5)},
       0,
       {{}, 5.0, 1005.0, 5.0, std::nullopt, 1, true}},
      {"a gap has no value",
       {At(0, 1), At(1, std::nullopt)},
       0,
       {{}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, false}},
      {"a channel: its change since the start, and its rate",
       {At(0, 1, 5.0), At(2, 2, 9.0), At(4, 3, 8.0)},
       kCounterSeries,
       {{}, 8.0, 3.0, -1.0, -0.5, 0, false}},
      {"a channel after a failed expression has no rate",
       {At(0, 1, 5.0), At(2, 2, std::nullopt), At(4, 3, 8.0)},
       kCounterSeries,
       {{}, 8.0, 3.0, 3.0, std::nullopt, 0, false}},
      // X1 * 2 falls by 2^33 as counter 1 wraps: a mark, not a steep fall.
      {"a channel on a counter that wraps: no delta or rate at the wrap, its total stays",
       {At(0, 0xFFFFFF00U, 2.0 * 0xFFFFFF00U), At(1, 0x100, 512.0)},
       kCounterSeries,
       {{}, 512.0, 0.0, std::nullopt, std::nullopt, 0, false, true}},
      {"a channel's rate goes on after the wrap",
       {At(0, 0xFFFFFF00U, 2.0 * 0xFFFFFF00U), At(1, 0x100, 512.0), At(2, 0x200, 1024.0)},
       kCounterSeries,
       {{}, 1024.0, 512.0, 512.0, 512.0, 0, false, false}},
      {"a channel on a counter that resets: marked",
       {At(0, 3000000000U, 3e9), At(1, 3000001000U, 3000001000.0), At(2, 5, 5.0)},
       kCounterSeries,
       {{}, 5.0, 1000.0, std::nullopt, std::nullopt, 0, true, false}},
      {"a channel on counter 1 only: counter 8's wrap is none of its business",
       {Reading(At(0, 0x1FFFFFF0U, 1.0), 0x01), Reading(At(1, 0x20000010U, 3.0), 0x01)},
       kCounterSeries,
       {{}, 3.0, 2.0, 2.0, 2.0, 0, false, false}},
  };
  for (const Case& c : cases) {
    CountersModel m;
    for (const CountersReadout& r : c.in) {
      m.Take(r);
    }
    const CountersRow got = m.Rows()[c.series];
    EXPECT_EQ(got.raw, c.want.raw) << c.name;
    EXPECT_EQ(got.total, c.want.total) << c.name;
    EXPECT_EQ(got.delta, c.want.delta) << c.name;
    EXPECT_EQ(got.rate, c.want.rate) << c.name;
    EXPECT_EQ(got.resets, c.want.resets) << c.name;
    EXPECT_EQ(got.reset, c.want.reset) << c.name;
    EXPECT_EQ(got.wrap, c.want.wrap) << c.name;
  }
}

TEST(CountersModel, TotalsFromAChosenStartAndTheTableTexts) {
  CountersModel m;
  m.SetInfo(kCounterSeries, {"Energy", "kWh"});
  m.Take(At(0, 100, 10.0));
  m.Take(At(1, 160, 12.5));
  m.StartHere();
  m.Take(At(2, 220, 13.0));
  const std::vector<CountersRow> rows = m.Rows();
  EXPECT_EQ(rows[0].total, 60.0);
  EXPECT_EQ(rows[kCounterSeries].total, 0.5);
  struct Case {
    std::size_t series;
    RatePeriod period;
    RowTexts want;
  };
  for (const Case& c : {Case{0, RatePeriod::Second, {"Counter 1", "220", "60", "60", "60 /s"}},
                        Case{0, RatePeriod::Minute, {"Counter 1", "220", "60", "60", "3600 /min"}},
                        Case{kCounterSeries,
                             RatePeriod::Hour,
                             {"Energy (kWh)", "13", "0.5", "0.5", "1800 kWh/h"}}}) {
    const RowTexts t = MakeRowTexts(rows[c.series], c.period);
    EXPECT_EQ(t.name, c.want.name);
    EXPECT_EQ(t.raw, c.want.raw);
    EXPECT_EQ(t.total, c.want.total);
    EXPECT_EQ(t.delta, c.want.delta);
    EXPECT_EQ(t.rate, c.want.rate);
  }
  CountersModel reset;
  reset.Take(At(0, 5000));
  reset.Take(At(1, 20));
  EXPECT_EQ(MakeRowTexts(reset.Rows()[0], RatePeriod::Second).delta, "20 (reset)");
  EXPECT_EQ(MakeRowTexts(reset.Rows()[0], RatePeriod::Second).rate, "-");
  CountersModel wrap;
  wrap.Take(At(0, 0xFFFFFF00U, 1.0));
  wrap.Take(At(1, 0x100, 2.0));
  EXPECT_EQ(MakeRowTexts(wrap.Rows()[kCounterSeries], RatePeriod::Second).delta, "- (wrap)");
}

TEST(CountersModel, KeepsABoundedNumberOfReadouts) {
  CountersModel m(100);
  for (int i = 0; i < 1000; ++i) {
    m.Take(At(i, static_cast<std::uint32_t>(i)));
  }
  EXPECT_LE(m.Size(), 100U + 100U / 8);
  EXPECT_GE(m.Size(), 100U);
  EXPECT_EQ(m.End(), 999.0);
  EXPECT_EQ(m.Rows()[0].total, 999.0);  // the totals are not bounded by the store
}

TEST(CountersModel, ExportsTheShownReadouts) {
  CountersModel m;
  m.SetInfo(kCounterSeries, {"Flow, main", "m3"});
  m.Take(At(0, 10, 1.5));
  m.Take(At(1, std::nullopt, std::nullopt));
  m.Take(At(2, 30, 2.0));
  m.Take(At(4, 70, 2.5));
  EXPECT_EQ(m.ExportCsv({1, kCounterSeries}, 1, RatePeriod::Minute),
            "time,seconds,Counter 2 raw,Counter 2 total,Counter 2 rate (/min),"
            "\"Flow, main raw\",\"Flow, main total\",\"Flow, main rate (m3/min)\"\n"
            "2027-01-05T10:00:01.000+01:00,1.000,,,,,,\n"
            "2027-01-05T10:00:02.000+01:00,2.000,60,40,,2,0.5,\n"
            "2027-01-05T10:00:04.000+01:00,4.000,140,120,2400.000,2.5,1,15.000\n");
}

// Totals of counter 1 (0, 10, 20, ...) every `every` s from t=0 to t=60.
CountersModel Ramp(double every, std::vector<double> gaps = {}, double resetAt = -1) {
  CountersModel m;
  std::uint32_t raw = 1000;
  for (double t = 0; t <= 60; t += every) {
    // A counter counts on while its readout fails.
    const bool gap = std::find(gaps.begin(), gaps.end(), t) != gaps.end();
    m.Take(
        At(t, gap ? std::nullopt : std::optional<std::uint32_t>(t == resetAt ? (raw = 0) : raw)));
    raw += static_cast<std::uint32_t>(10 * every);
  }
  return m;
}

TEST(CounterChart, DecimatesToPixelColumns) {
  // Six columns of 10 s over the last minute; a plot 241 pixels high from 0
  // to 600 (y = 240 - total * 0.4).
  struct Col {
    bool any, joinPrev, gap, reset;
    int yTop, yBottom;
  };
  struct Case {
    const char* name;
    CountersModel model;
    std::vector<Col> want;
  };
  const std::vector<Case> cases = {
      {"one readout a second: min and max per column",
       Ramp(1),
       {{true, false, false, false, 204, 240},
        {true, true, false, false, 164, 200},
        {true, true, false, false, 124, 160},
        {true, true, false, false, 84, 120},
        {true, true, false, false, 44, 80},
        {true, true, false, false, 0, 40}}},
      {"a gap breaks the line and is marked",
       Ramp(10, {20, 30}),
       {{true, false, false, false, 240, 240},
        {true, true, false, false, 200, 200},
        {false, false, true, false, 0, 0},
        {false, false, true, false, 0, 0},
        {true, false, false, false, 80, 80},
        {true, true, false, false, 0, 40}}},
      {"a gap's band reaches from the value before it to the one after it",
       Ramp(20, {20}),
       {{true, false, false, false, 240, 240},
        {false, false, true, false, 0, 0},
        {false, false, true, false, 0, 0},
        {false, false, true, false, 0, 0},
        {true, false, false, false, 80, 80},
        {true, true, false, false, 0, 0}}},
  };
  for (const Case& c : cases) {
    ChartRequest req{{0}, Quantity::Total, RatePeriod::Second, ChartWindow::Minute, 6, 241};
    const ChartFrame f = MakeChartFrame(c.model, req);
    ASSERT_EQ(f.lines.size(), 1U) << c.name;
    EXPECT_EQ(f.lo, 0) << c.name;
    EXPECT_EQ(f.hi, 600) << c.name;
    ASSERT_EQ(f.lines[0].columns.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const ChartColumn& got = f.lines[0].columns[i];
      const Col& w = c.want[i];
      EXPECT_EQ(got.any, w.any) << c.name << " column " << i;
      EXPECT_EQ(got.joinPrev, w.joinPrev) << c.name << " column " << i;
      EXPECT_EQ(got.gap, w.gap) << c.name << " column " << i;
      EXPECT_EQ(got.reset, w.reset) << c.name << " column " << i;
      if (w.any) {
        EXPECT_EQ(got.yTop, w.yTop) << c.name << " column " << i;
        EXPECT_EQ(got.yBottom, w.yBottom) << c.name << " column " << i;
      }
    }
  }
}

TEST(CounterChart, RatesShowAResetAsAMarkNeverBelowZero) {
  const CountersModel m = Ramp(10, {}, 30);
  const ChartFrame f =
      MakeChartFrame(m, {{0, 1}, Quantity::Rate, RatePeriod::Minute, ChartWindow::Minute, 6, 241});
  ASSERT_EQ(f.lines.size(), 2U);
  EXPECT_EQ(f.lo, 0);
  EXPECT_EQ(f.hi, 1200);  // counter 2 at 20 a second: 1200 /min
  EXPECT_EQ(f.axisTitle, "rate (/min)");
  const std::vector<ChartColumn>& c = f.lines[0].columns;
  EXPECT_TRUE(c[3].reset);
  EXPECT_FALSE(c[3].any);  // no rate on the reset
  EXPECT_FALSE(c[4].joinPrev);
  for (const ChartColumn& col : c) {
    EXPECT_LE(col.yBottom, 240);
  }
}

TEST(CounterChart, SlidingWindowsAndTheirTimeTicks) {
  struct Case {
    ChartWindow window;
    const char* name;
    std::vector<std::string> labels;
  };
  // Readouts from 10:00:00 to 10:00:60 local.
  const CountersModel m = Ramp(1);
  for (const Case& c :
       {Case{ChartWindow::Minute,
             "1 min",
             {"10:00:00", "10:00:10", "10:00:20", "10:00:30", "10:00:40", "10:00:50", "10:01:00"}},
        Case{ChartWindow::TenMinutes, "10 min", {"09:52", "09:54", "09:56", "09:58", "10:00"}},
        Case{ChartWindow::Hour, "1 h", {"09:10", "09:20", "09:30", "09:40", "09:50", "10:00"}},
        Case{ChartWindow::Day, "24 h", {"12:00", "16:00", "20:00", "00:00", "04:00", "08:00"}}}) {
    const ChartFrame f =
        MakeChartFrame(m, {{0}, Quantity::Total, RatePeriod::Second, c.window, 600, 200});
    EXPECT_EQ(WindowName(c.window), c.name);
    EXPECT_EQ(f.t1, 60);
    EXPECT_EQ(f.t1 - f.t0, WindowSeconds(c.window)) << c.name;
    std::vector<std::string> labels;
    for (const ChartTick& t : f.xTicks) {
      labels.push_back(t.label);
    }
    EXPECT_EQ(labels, c.labels) << c.name;
  }
}

TEST(CounterChart, ValueScaleSteps) {
  struct Case {
    double range;
    int ticks;
    double step;
  };
  for (const Case& c : {Case{100, 2, 50}, Case{100, 5, 20}, Case{7, 5, 2}, Case{0.03, 3, 0.01},
                        Case{4.3e9, 4, 2e9}, Case{0, 4, 1}}) {
    EXPECT_DOUBLE_EQ(NiceStep(c.range, c.ticks), c.step) << c.range << "/" << c.ticks;
  }
  struct Label {
    double value, step;
    const char* text;
  };
  for (const Label& l : {Label{250, 50, "250"}, Label{1500, 500, "1.5k"}, Label{0.25, 0.05, "0.25"},
                         Label{4e9, 2e9, "4G"}, Label{2500000, 500000, "2.5M"},
                         Label{1000, 1, "1000"}, Label{0, 2e9, "0"}}) {
    EXPECT_EQ(FormatTickValue(l.value, l.step), l.text) << l.value;
  }
}

TEST(CounterChart, TheMarkerReadsDeltaTimeAndValue) {
  const CountersModel m = Ramp(10, {30});
  struct Case {
    double tA, tB;
    Quantity q;
    double dt, dValue;
    const char* text;
  };
  for (const Case& c :
       {Case{0, 60, Quantity::Total, 60, 600, "\xE2\x88\x86t 60 s  \xE2\x88\x86 600"},
        Case{11, 29, Quantity::Total, 10, 100, "\xE2\x88\x86t 10 s  \xE2\x88\x86 100"},
        // t=30 failed: the marker takes the readout next to it
        Case{30.5, 60, Quantity::Total, 20, 200, "\xE2\x88\x86t 20 s  \xE2\x88\x86 200"},
        Case{10, 60, Quantity::Rate, 50, 0, "\xE2\x88\x86t 50 s  \xE2\x88\x86 0 /s"}}) {
    const MarkerReading r = ReadMarker(m, 0, c.q, RatePeriod::Second, c.tA, c.tB);
    ASSERT_TRUE(r.valid) << c.text;
    EXPECT_EQ(r.dt, c.dt) << c.text;
    EXPECT_EQ(r.dValue, c.dValue) << c.text;
    EXPECT_EQ(r.text, c.text);
  }
  EXPECT_FALSE(ReadMarker(CountersModel(), 0, Quantity::Total, RatePeriod::Second, 0, 1).valid);
}

TEST(CounterChart, TheMarkerReadsEveryTickedSeries) {
  // Counters 1 and 2 at 10 and 20 a second; Energy failed at t=60.
  CountersModel m;
  m.SetInfo(kCounterSeries, {"Energy", "kWh"});
  for (int t = 0; t <= 60; t += 10) {
    m.Take(At(t, 1000 + 10 * t, t == 60 ? std::nullopt : std::optional<double>(t / 10.0)));
  }
  struct Case {
    std::vector<std::size_t> series;
    Quantity q;
    std::size_t readings;
    const char* text;
  };
  for (const Case& c :
       {Case{{0, 1, kCounterSeries},
             Quantity::Total,
             3,
             "\xE2\x88\x86t 60 s: Counter 1 \xE2\x88\x86 600; Counter 2 \xE2\x88\x86 1200; "
             "Energy \xE2\x88\x86 5 kWh (\xE2\x88\x86t 50 s)"},
        Case{{kCounterSeries, 1},
             Quantity::Rate,
             2,
             "\xE2\x88\x86t 40 s: Energy \xE2\x88\x86 0 kWh/s; Counter 2 \xE2\x88\x86 0 /s "
             "(\xE2\x88\x86t 50 s)"},
        Case{{kCounterSeries + 1}, Quantity::Total, 0, ""}, Case{{}, Quantity::Total, 0, ""}}) {
    const MarkerReadings r = ReadMarkers(m, c.series, c.q, RatePeriod::Second, 0, 60);
    EXPECT_EQ(r.valid, c.readings > 0) << c.text;
    EXPECT_EQ(r.series.size(), c.readings) << c.text;
    EXPECT_EQ(r.text, c.text);
  }
}

}  // namespace
}  // namespace tq4
