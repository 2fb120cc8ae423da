// The Counters window's chart, without any toolkit: the ticked series over a
// sliding window (1 min, 10 min, 1 h, 24 h), decimated to the plot's pixel
// columns (the smallest and largest value of each column, and the first and
// last, so a line through them shows every peak), the value and time scales
// with their tick labels, the marks of gaps and resets, and the marker's Δt
// and Δvalue between two points. The views draw what the frame says, in
// pixels of the plot area (x to the right, y down); they compute nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/CountersModel.h"
#include "ui/FormDesign.h"

namespace tq4 {

enum class ChartWindow : std::uint8_t { Minute, TenMinutes, Hour, Day };

// The colour of each series' line: counters 1..8, then Expr1..Expr5.
inline constexpr TColour kSeriesColours[kSeriesCount] = {
    {31, 119, 180}, {214, 39, 40}, {44, 160, 44},   {148, 103, 189}, {255, 127, 14},
    {23, 190, 207}, {140, 86, 75}, {227, 119, 194}, {127, 127, 127}, {188, 189, 34},
    {0, 0, 128},    {128, 0, 0},   {0, 100, 0}};
inline constexpr TColour kChartGap{230, 230, 230};  // the band of a failed readout
inline constexpr TColour kChartReset{200, 0, 0};    // the mark of a reset
inline constexpr TColour kChartGrid{220, 220, 220};
inline constexpr TColour kChartMarker{0, 0, 0};

double WindowSeconds(ChartWindow window);
// "1 min", "10 min", "1 h", "24 h".
std::string_view WindowName(ChartWindow window);

// One pixel column of a series.
struct ChartColumn {
  bool any = false;       // a value falls in this column
  bool joinPrev = false;  // joined to the column with a value before it (no gap between)
  bool gap = false;       // a readout here failed
  bool reset = false;     // a reset here
  int yTop = 0, yBottom = 0, yFirst = 0, yLast = 0;
};

struct ChartLine {
  std::size_t series = 0;
  std::vector<ChartColumn> columns;  // one per pixel column
};

struct ChartTick {
  int pos = 0;  // x or y of the plot area
  std::string label;
};

struct ChartRequest {
  std::vector<std::size_t> series;  // the ticked ones
  Quantity quantity = Quantity::Rate;
  RatePeriod period = RatePeriod::Second;
  ChartWindow window = ChartWindow::Minute;
  int width = 0;  // of the plot area, pixels
  int height = 0;
};

struct ChartFrame {
  int width = 0;
  int height = 0;
  double t0 = 0, t1 = 0;  // the window, steady seconds
  double lo = 0, hi = 1;  // the value scale, bottom to top
  std::vector<ChartLine> lines;
  std::vector<ChartTick> xTicks, yTicks;
  std::string axisTitle;  // "rate (/s)" or "total"
  bool empty = true;      // no readout in the window

  // The time at pixel column x.
  double TimeAt(int x) const;
};

ChartFrame MakeChartFrame(const CountersModel& model, const ChartRequest& request);

// A value scale tick's label: the digits its step needs, with k, M or G for
// large values ("1.5k", "250", "0.25").
std::string FormatTickValue(double value, double step);
// The step of a scale over `range` for about `ticks` ticks: 1, 2 or 5 times a
// power of ten.
double NiceStep(double range, int ticks);

// What the marker reads between the readouts nearest to two times.
struct MarkerReading {
  bool valid = false;
  double tA = 0, tB = 0;  // the readouts' times
  double dt = 0;          // tB - tA
  double dValue = 0;      // the value at B minus that at A
  std::string text;       // "Δt 12.0 s  Δ 1200 /s"
};

MarkerReading ReadMarker(const CountersModel& model, std::size_t series, Quantity quantity,
                         RatePeriod period, double tA, double tB);

// What the marker reads for every ticked series: each series' reading (the
// invalid ones left out), and one line for them all, "Δt 12 s: Counter 1
// Δ 1200 /s; Energy Δ 2.5 kWh/s": Δt once, the first series' one, and a
// series whose nearest readouts lie apart otherwise (a failed readout
// beside A or B) with its own "(Δt 11 s)". Valid when any series is; tA and
// tB are then the first valid series' readouts.
struct MarkerReadings {
  bool valid = false;
  double tA = 0, tB = 0;
  std::vector<std::pair<std::size_t, MarkerReading>> series;
  std::string text;
};

MarkerReadings ReadMarkers(const CountersModel& model, const std::vector<std::size_t>& series,
                           Quantity quantity, RatePeriod period, double tA, double tB);

// The table's texts of a row: name (with its unit), raw, total, delta, rate
// (with the period's unit); "-" where there is nothing.
struct RowTexts {
  std::string name, raw, total, delta, rate;
};
RowTexts MakeRowTexts(const CountersRow& row, RatePeriod period);

}  // namespace tq4
