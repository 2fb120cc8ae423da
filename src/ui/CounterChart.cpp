// The Counters window's chart frame, the marker and the table's texts.
#include "ui/CounterChart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace tq4 {

namespace {

// The chart and the markers both take their values from here, so they agree on what is plotted.
// NaN means that the readout has no value; callers test for it before they compare or subtract.
double ValueAt(const CountersModel& m, std::size_t k, std::size_t i, Quantity q, RatePeriod p) {
  return q == Quantity::Rate ? RatePer(m.Rate(k, i), p) : m.Total(k, i);
}

// The first shown readout at or after time t.
std::size_t FirstAt(const CountersModel& m, double t) {
  // Binary search, which needs readout times that never decrease. With times 0, 10, 20 it gives 1
  // for t = 10, and Size() when all readouts are earlier than t.
  std::size_t lo = 0;
  std::size_t hi = m.Size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (m.Time(mid) < t) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Values of one column before they become pixels.
struct Span {
  double min = 0, max = 0, first = 0, last = 0;
};

std::string ClockLabel(double secondsOfDay, bool withSeconds) {
  auto s = static_cast<long long>(std::floor(secondsOfDay + 0.5));
  // The double remainder brings negative times into the day as well: -30 becomes 86370, shown as
  // 23:59:30, and 86400 becomes 00:00:00.
  s = ((s % 86400) + 86400) % 86400;
  char buf[16];
  if (withSeconds) {
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", s / 3600, s / 60 % 60);
  }
  return buf;
}

// A number with up to `decimals` decimals, trailing zeros dropped.
std::string Trimmed(double v, int decimals) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  // Without a point the zeros are digits that count, so "1200" stays whole, while "2.500" becomes
  // "2.5" and "3.000" becomes "3". This relies on numbers being written with ".", which
  // FixTextForms sets.
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') {
      s.pop_back();
    }
  }
  // A small negative value can round to zero and keep its sign: -0.0004 with three decimals is
  // "-0.000", trimmed to "-0".
  return s == "-0" ? "0" : s;
}

// The marker's delta sign: U+2206 INCREMENT, which the dialog fonts of
// Windows and Wine have alike (Wine's Tahoma has no Greek capital delta).
constexpr const char* kDelta = "\xE2\x88\x86";

// "∆ 1200 /s": a reading's Δvalue with the series' unit.
std::string DeltaText(const CountersModel& model, std::size_t series, Quantity quantity,
                      RatePeriod period, const MarkerReading& r) {
  const std::string& unit = model.Info(series).unit;
  const std::string valueUnit =
      quantity == Quantity::Rate ? unit + std::string(PeriodUnit(period)) : unit;
  return std::string(kDelta) + " " + Trimmed(r.dValue, 3) +
         (valueUnit.empty() ? std::string() : " " + valueUnit);
}

}  // namespace

double WindowSeconds(ChartWindow window) {
  switch (window) {
    case ChartWindow::TenMinutes:
      return 600;
    case ChartWindow::Hour:
      return 3600;
    case ChartWindow::Day:
      return 86400;
    case ChartWindow::Minute:
      break;
  }
  return 60;
}

std::string_view WindowName(ChartWindow window) {
  switch (window) {
    case ChartWindow::TenMinutes:
      return "10 min";
    case ChartWindow::Hour:
      return "1 h";
    case ChartWindow::Day:
      return "24 h";
    case ChartWindow::Minute:
      break;
  }
  return "1 min";
}

double ChartFrame::TimeAt(int x) const {
  // The time at the middle of pixel x, hence the half: with 600 pixels for 0 to 60 s, x = 0 gives
  // 0.05 s.
  return width <= 0 ? t1 : t0 + (t1 - t0) * (x + 0.5) / width;
}

// Rounds range / ticks up to 1, 2 or 5 times a power of ten. For 870 and 5 ticks, raw is 174 and
// power 100, so the step is 200; a raw of 6 passes all three and gives 10. The negated test also
// turns away NaN.
double NiceStep(double range, int ticks) {
  if (!(range > 0) || ticks < 1) {
    return 1;
  }
  const double raw = range / ticks;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) {
      return m * power;
    }
  }
  return 10 * power;
}

std::string FormatTickValue(double value, double step) {
  static constexpr struct {
    double scale;
    const char* suffix;
  } kScales[] = {{1e12, "T"}, {1e9, "G"}, {1e6, "M"}, {1e3, "k"}};
  double scale = 1;
  const char* suffix = "";
  for (const auto& s : kScales) {
    // A suffix is used only if the step is at least a hundredth of its scale, so two decimals are
    // enough to tell neighbouring ticks apart. 1000100 with step 100 fails this for "M" and is
    // written "1000.1k".
    if (std::fabs(value) >= s.scale && step >= s.scale / 100) {
      scale = s.scale;
      suffix = s.suffix;
      break;
    }
  }
  const double scaledStep = step / scale;
  // Just enough decimals to show one step: 0.2 needs one. The 1e-9 keeps rounding noise in the
  // logarithm of an exact power of ten from adding another.
  const int decimals =
      scaledStep >= 1 ? 0
                      : std::min(12, static_cast<int>(std::ceil(-std::log10(scaledStep) - 1e-9)));
  return Trimmed(value / scale, decimals) + suffix;
}

// Works in two passes, because the value scale is shared by all series: the first sorts readouts
// into pixel columns and finds the overall range, the second turns each column's values into pixel
// rows.
ChartFrame MakeChartFrame(const CountersModel& model, const ChartRequest& request) {
  ChartFrame f;
  // At least one pixel each way, since the width is a divisor below and also the number of
  // columns.
  f.width = std::max(1, request.width);
  f.height = std::max(1, request.height);
  f.axisTitle = request.quantity == Quantity::Rate
                    ? "rate (" + std::string(PeriodUnit(request.period)) + ")"
                    : std::string("total");
  const std::optional<double> end = model.End();
  f.t1 = end.value_or(0);
  f.t0 = f.t1 - WindowSeconds(request.window);
  const std::size_t n = model.Size();
  const std::size_t from = FirstAt(model, f.t0);
  f.empty = from >= n;
  const double perColumn = (f.t1 - f.t0) / f.width;

  // Each series into its columns, as values.
  std::vector<std::vector<Span>> spans;
  // Starting from an inverted infinite range, lo <= hi holds only once some value has been seen.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  // Unknown series are dropped, so lines can be shorter than the request and line.series tells
  // which one a line belongs to. spans grows in step with lines and shares its index.
  for (const std::size_t k : request.series) {
    if (k >= kSeriesCount) {
      continue;
    }
    ChartLine line;
    line.series = k;
    line.columns.assign(static_cast<std::size_t>(f.width), {});
    std::vector<Span> s(static_cast<std::size_t>(f.width));
    bool broken = true;  // nothing to join to yet
    for (std::size_t i = from; i < n; ++i) {
      // The newest readout lies at t1, which divides to the column just past the right edge; the
      // clamp puts it in the last one.
      const auto c =
          static_cast<std::size_t>(std::clamp(static_cast<long>((model.Time(i) - f.t0) / perColumn),
                                              0L, static_cast<long>(f.width - 1)));
      ChartColumn& col = line.columns[c];
      if (model.Gap(k, i)) {
        col.gap = true;
        broken = true;
        continue;
      }
      // Noted before the NaN test, because a reset often has no rate and its mark would be lost
      // with the early continue.
      col.reset = col.reset || model.Reset(k, i);
      const double v = ValueAt(model, k, i, request.quantity, request.period);
      if (std::isnan(v)) {
        broken = true;  // a first readout, a reset's rate, the rate after a gap
        continue;
      }
      Span& sp = s[c];
      if (!col.any) {
        col.any = true;
        // Set by the column's first value only: the line is joined to the previous value unless a
        // gap or a missing value came between them.
        col.joinPrev = !broken;
        sp = {v, v, v, v};
      } else {
        sp.min = std::min(sp.min, v);
        sp.max = std::max(sp.max, v);
        sp.last = v;
      }
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      broken = false;
    }
    // A failed readout's band reaches from the last value before it to the
    // next one after it: the time the counter was not seen.
    std::optional<std::size_t> from;  // the first column of a band
    std::size_t lastAny = 0;
    bool seenAny = false;
    for (std::size_t c = 0; c < line.columns.size(); ++c) {
      ChartColumn& col = line.columns[c];
      if (col.gap && !from) {
        // With values in columns 10 and 20 and a failed readout in 15, the band starts at 11 and
        // the loop below fills it up to 19. A failed column that holds a value itself, or has no
        // value before it, starts at its own place.
        from = seenAny && !col.any ? lastAny + 1 : c;
      }
      if (col.any) {
        if (from) {
          for (std::size_t g = *from; g < c; ++g) {
            line.columns[g].gap = true;
          }
          from.reset();
        }
        lastAny = c;
        seenAny = true;
      }
    }
    // No value followed the failure, so the band runs on to the right edge.
    if (from) {
      for (std::size_t g = *from; g < line.columns.size() && !line.columns[g].any; ++g) {
        line.columns[g].gap = true;
      }
    }
    f.lines.push_back(std::move(line));
    spans.push_back(std::move(s));
  }

  // The value scale: from 0 (or below, for a channel that falls) to the top.
  if (!(lo <= hi)) {
    // Nothing to plot still gets a usable scale, 0 to 1.
    lo = 0;
    hi = 1;
  }
  lo = std::min(lo, 0.0);
  // Happens when every value is 0; the range must not be empty, as it is a divisor in y.
  if (hi <= lo) {
    hi = lo + 1;
  }
  // About one tick for every 40 pixels, and never fewer than two.
  const int ticks = std::max(2, f.height / 40);
  const double step = NiceStep(hi - lo, ticks);
  // Both ends move out to whole steps, so the ticks start and end on the frame. Values from 0 to
  // 870 with step 200 give a scale from 0 to 1000.
  f.lo = std::floor(lo / step) * step;
  f.hi = std::ceil(hi / step) * step;
  if (f.hi <= f.lo) {
    f.hi = f.lo + step;
  }
  const auto y = [&](double v) {
    // Row 0 is the top: f.hi maps to 0 and f.lo to height - 1. On the scale from 0 to 1000 and 200
    // pixels high, 870 lands on row 26.
    return static_cast<int>(std::lround((f.hi - v) / (f.hi - f.lo) * (f.height - 1)));
  };
  for (std::size_t l = 0; l < f.lines.size(); ++l) {
    for (std::size_t c = 0; c < f.lines[l].columns.size(); ++c) {
      ChartColumn& col = f.lines[l].columns[c];
      // Columns without a value get no rows, so a reader must check any before using them.
      if (col.any) {
        const Span& sp = spans[l][c];
        col.yTop = y(sp.max);
        col.yBottom = y(sp.min);
        col.yFirst = y(sp.first);
        col.yLast = y(sp.last);
      }
    }
  }
  // The extra half step keeps the top tick when repeated addition has overshot slightly, and a sum
  // that misses zero by such an error is still labelled 0.
  for (double v = f.lo; v <= f.hi + step / 2; v += step) {
    f.yTicks.push_back({y(v), FormatTickValue(std::fabs(v) < step / 2 ? 0 : v, step)});
  }

  // The time scale: at round times of the wall clock.
  if (n > 0) {
    const double days = model.Wall(n - 1).value;
    // Added to a model time, this gives seconds of the wall clock's day. If the last readout was
    // at model time 100 and at noon, the offset is 43200 - 100 = 43100.
    const double offset = (days - std::floor(days)) * 86400 - model.Time(n - 1);
    const double window = WindowSeconds(request.window);
    const double every = window <= 60 ? 10 : window <= 600 ? 120 : window <= 3600 ? 600 : 14400;
    // w counts seconds of the last readout's day and is negative before its midnight, which
    // ClockLabel wraps. The millisecond of slack keeps a tick that falls on the window's edge
    // despite rounding.
    for (double w = std::ceil((f.t0 + offset - 1e-3) / every) * every; w <= f.t1 + offset + 1e-3;
         w += every) {
      const auto x = static_cast<int>(std::lround((w - offset - f.t0) / perColumn));
      f.xTicks.push_back({std::clamp(x, 0, f.width - 1), ClockLabel(w, window <= 60)});
    }
  }
  return f;
}

// Moves each marker to the nearest readout that has a value, then takes B minus A. The times are
// not sorted, so dt is negative when B lies before A, and zero when both land on the same readout.
// The result stays invalid if the series has no value at all.
MarkerReading ReadMarker(const CountersModel& model, std::size_t series, Quantity quantity,
                         RatePeriod period, double tA, double tB) {
  MarkerReading r;
  const std::size_t n = model.Size();
  if (series >= kSeriesCount || n == 0) {
    return r;
  }
  // The readout with a value nearest to t.
  const auto nearest = [&](double t) -> std::optional<std::size_t> {
    const std::size_t at = FirstAt(model, t);
    std::optional<std::size_t> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t i = at; i < n; ++i) {
      if (!std::isnan(ValueAt(model, series, i, quantity, period))) {
        best = i;
        bestDistance = model.Time(i) - t;
        break;
      }
    }
    // Searches backwards from the readout before t; the test before the decrement ends the
    // unsigned count at 0, and skips the loop when there is nothing earlier.
    for (std::size_t i = at; i-- > 0;) {
      if (!std::isnan(ValueAt(model, series, i, quantity, period))) {
        // On a tie the earlier readout wins: with values at 10 and 20, t = 15 gives 10.
        if (t - model.Time(i) <= bestDistance) {
          best = i;
        }
        break;
      }
    }
    return best;
  };
  const std::optional<std::size_t> a = nearest(tA);
  const std::optional<std::size_t> b = nearest(tB);
  if (!a || !b) {
    return r;
  }
  r.valid = true;
  r.tA = model.Time(*a);
  r.tB = model.Time(*b);
  r.dt = r.tB - r.tA;
  r.dValue =
      ValueAt(model, series, *b, quantity, period) - ValueAt(model, series, *a, quantity, period);
  r.text = std::string(kDelta) + "t " + Trimmed(r.dt, 1) + " s  " +
           DeltaText(model, series, quantity, period, r);
  return r;
}

MarkerReadings ReadMarkers(const CountersModel& model, const std::vector<std::size_t>& series,
                           Quantity quantity, RatePeriod period, double tA, double tB) {
  MarkerReadings out;
  std::string each;
  for (const std::size_t k : series) {
    const MarkerReading r = ReadMarker(model, k, quantity, period, tA, tB);
    if (!r.valid) {
      continue;
    }
    // The first series with a reading sets the times for the common heading; series without one
    // are left out.
    if (!out.valid) {
      out.valid = true;
      out.tA = r.tA;
      out.tB = r.tB;
    }
    each += (each.empty() ? "" : "; ") + model.Info(k).name + " " +
            DeltaText(model, k, quantity, period, r);
    // Exact comparison works because these are readout times taken unchanged from the model. A
    // series that lacks a value at the common readout lands on another one, and its own time span
    // is added so the heading does not mislead.
    if (r.tA != out.tA || r.tB != out.tB) {
      each += std::string(" (") + kDelta + "t " + Trimmed(r.dt, 1) + " s)";
    }
    out.series.emplace_back(k, r);
  }
  if (out.valid) {
    out.text = std::string(kDelta) + "t " + Trimmed(out.tB - out.tA, 1) + " s: " + each;
  }
  return out;
}

RowTexts MakeRowTexts(const CountersRow& row, RatePeriod period) {
  const auto text = [](const std::optional<double>& v, int decimals) {
    return v ? Trimmed(*v, decimals) : std::string("-");
  };
  RowTexts t;
  t.name = row.info.unit.empty() ? row.info.name : row.info.name + " (" + row.info.unit + ")";
  t.raw = text(row.raw, 6);
  t.total = text(row.total, 6);
  // The note is added even when the delta is missing, giving "- (reset)"; a reset takes precedence
  // over a wrap.
  t.delta = text(row.delta, 6) + (row.reset ? " (reset)" : row.wrap ? " (wrap)" : "");
  // The unit and period are joined only to a real rate, so a missing one is a bare "-".
  t.rate = row.rate
               ? Trimmed(RatePer(*row.rate, period), 3) + " " +
                     (row.info.unit.empty() ? "" : row.info.unit) + std::string(PeriodUnit(period))
               : std::string("-");
  return t;
}

}  // namespace tq4
