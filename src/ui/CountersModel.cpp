// The Counters window's readouts, totals, deltas and rates.
#include "ui/CountersModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "link/DeviceCommands.h"

namespace tq4 {

namespace {
// Stands for "no value" in the stored columns, so that each column has one entry per readout and
// index i means the same readout in all of them.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

double Or(const std::optional<double>& v) { return v ? *v : kNone; }

// A number for the export: whole numbers without decimals, others with the
// digits a double needs to come back the same.
std::string CsvNumber(double v) {
  if (std::isnan(v)) {
    return {};
  }
  // The bound keeps the cast within long long and sends infinity to the branch below. 1200.0
  // becomes "1200", while 0.1 becomes "0.10000000000000001".
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    return std::to_string(static_cast<long long>(v));
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A CSV field, quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string out = "\"";
  for (const char c : text) {
    // A quote inside is doubled, so a"b is written as "a""b".
    out += c == '"' ? std::string("\"\"") : std::string(1, c);
  }
  return out + "\"";
}
}  // namespace

CountersModel::CountersModel(std::size_t capacity) : capacity_(capacity < 2 ? 2 : capacity) {
  for (std::size_t k = 0; k < kSeriesCount; ++k) {
    infos_[k].name = k < kCounterSeries ? "Counter " + std::to_string(k + 1)
                                        : "Expr" + std::to_string(k - kCounterSeries + 1);
  }
  rows_.resize(kSeriesCount);
  for (std::size_t k = 0; k < kSeriesCount; ++k) {
    rows_[k].info = infos_[k];
  }
}

// The info lives in up to three places: infos_ for the export, the live rows, and the paused rows,
// so a rename shows even while paused. The move comes last because the earlier copies need the
// value.
void CountersModel::SetInfo(std::size_t series, SeriesInfo info) {
  infos_[series] = info;
  rows_[series].info = info;
  if (paused_) {
    (*paused_)[series].info = std::move(info);
  }
}

void CountersModel::Take(const CountersReadout& readout) {
  // Set by the first readout and untouched by Drop, so exported seconds keep counting from the
  // same moment after old readouts are cut.
  if (time_.empty() && !origin_) {
    origin_ = readout.time;
  }
  time_.push_back(readout.time);
  wall_.push_back(readout.wall);
  // The counters that wrapped, and those that reset or jumped, in this readout.
  std::uint8_t wrapped = 0;
  std::uint8_t broken = 0;
  // The counters go first because the channels below need the finished wrapped and broken masks.
  for (std::size_t k = 0; k < kCounterSeries; ++k) {
    const CounterReadout c = readout.counters
                                 ? tracks_[k].Read((*readout.counters)[k], readout.time)
                                 : tracks_[k].Miss(readout.time);
    CountersRow& row = rows_[k];
    const bool gap = c.mark == CounterReadout::Mark::Gap;
    row.raw = c.raw ? std::optional<double>(*c.raw) : std::nullopt;
    row.total = c.total ? std::optional<double>(static_cast<double>(*c.total)) : std::nullopt;
    row.delta = c.delta ? std::optional<double>(static_cast<double>(*c.delta)) : std::nullopt;
    row.rate = c.rate;
    row.resets = tracks_[k].Resets();
    row.reset = c.mark == CounterReadout::Mark::Reset;
    const auto bit = static_cast<std::uint8_t>(1U << k);
    if (c.mark == CounterReadout::Mark::Reset || c.mark == CounterReadout::Mark::Held) {
      broken |= bit;
    } else if (c.mark == CounterReadout::Mark::Counted && lastRaw_[k] && *c.raw < *lastRaw_[k]) {
      wrapped |= bit;
    }
    if (c.raw) {
      lastRaw_[k] = c.raw;
    }
    raw_[k].push_back(Or(row.raw));
    total_[k].push_back(Or(row.total));
    rate_[k].push_back(Or(row.rate));
    reset_[k].push_back(row.reset ? 1 : 0);
    gap_[k].push_back(gap ? 1 : 0);
  }
  for (std::size_t j = 0; j < kChannelSeries; ++j) {
    const std::size_t k = kCounterSeries + j;
    ChannelState& s = channels_[j];
    CountersRow& row = rows_[k];
    const std::optional<double>& v = readout.channels[j];
    // Only the info survives from the previous readout; a channel without a value thus shows
    // nothing stale.
    row = CountersRow{row.info, v, std::nullopt, std::nullopt, std::nullopt, 0, false, false};
    if (v) {
      row.reset = (broken & readout.reads[j]) != 0;
      row.wrap = !row.reset && (wrapped & readout.reads[j]) != 0;
      // The first value is just the base. Values 10, 12, 15 give no delta, then 2 and 3, and
      // totals 0, 2 and 5. A wrap or reset at that moment has no step to spoil, so its flags are
      // cleared.
      if (!s.started) {
        s.started = true;
        s.total = 0;
        row.reset = row.wrap = false;
      } else if (row.reset || row.wrap) {
        // A counter under it wrapped or reset: the step is no change of the
        // channel's own.
      } else if (s.last) {
        row.delta = *v - *s.last;
        s.total += *row.delta;
        // After a gap the step still counts in the total but gives no rate. With 10, a failed
        // readout, then 16, the total grows by 6 and the rate stays empty until the next value.
        if (!s.afterGap && s.lastTime && readout.time > *s.lastTime) {
          row.rate = *row.delta / (readout.time - *s.lastTime);
        }
      }
      row.total = s.total;
      // Done after a wrap or reset as well, so the next delta starts from the new value and the
      // skipped step never enters the total.
      s.last = *v;
      s.lastTime = readout.time;
      s.afterGap = false;
    } else {
      // Missing values before the first one are no gap, as there is nothing to resume from.
      s.afterGap = s.started;
    }
    raw_[k].push_back(Or(row.raw));
    total_[k].push_back(Or(row.total));
    rate_[k].push_back(Or(row.rate));
    // The stored column marks wraps and resets alike, while the row keeps them apart.
    reset_[k].push_back(row.reset || row.wrap ? 1 : 0);
    gap_[k].push_back(v ? 0 : 1);
  }
  // Erasing from the front moves everything behind it, so it waits until an eighth too many has
  // gathered. With a capacity of 800, nothing is cut up to 900; the 901st readout cuts 101.
  if (time_.size() > capacity_ + capacity_ / 8) {
    Drop();
  }
}

void CountersModel::Drop() {
  const std::size_t n = time_.size() - capacity_;
  const auto cut = [n](auto& v) { v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)); };
  cut(time_);
  cut(wall_);
  for (std::size_t k = 0; k < kSeriesCount; ++k) {
    cut(raw_[k]);
    cut(total_[k]);
    cut(rate_[k]);
    cut(reset_[k]);
    cut(gap_[k]);
  }
  // The paused size counts from the front, so it shrinks with what was cut there. The minimum
  // stops the unsigned value from wrapping when more was cut than the pause showed.
  pausedSize_ -= std::min(pausedSize_, n);
}

// Restarts the running totals and those in the live rows; totals already stored in the columns
// stay. A channel's last value is kept, so its next delta counts from there.
void CountersModel::StartHere() {
  for (CounterTrack& t : tracks_) {
    t.StartHere();
  }
  for (std::size_t k = 0; k < kCounterSeries; ++k) {
    if (rows_[k].total) {
      rows_[k].total = 0;
    }
  }
  for (std::size_t j = 0; j < kChannelSeries; ++j) {
    ChannelState& s = channels_[j];
    s.total = 0;
    if (rows_[kCounterSeries + j].total) {
      rows_[kCounterSeries + j].total = 0;
    }
  }
}

void CountersModel::Pause() {
  // A second call while paused keeps the first snapshot. Take goes on storing readouts meanwhile;
  // only Rows, Size and what relies on them stand still.
  if (!paused_) {
    paused_ = rows_;
    pausedSize_ = time_.size();
  }
}

void CountersModel::Resume() { paused_.reset(); }

std::vector<CountersRow> CountersModel::Rows() const { return paused_ ? *paused_ : rows_; }

std::size_t CountersModel::Size() const { return paused_ ? pausedSize_ : time_.size(); }

std::optional<double> CountersModel::End() const {
  const std::size_t n = Size();
  return n == 0 ? std::nullopt : std::optional<double>(time_[n - 1]);
}

std::string CountersModel::ExportCsv(const std::vector<std::size_t>& series, double from,
                                     RatePeriod period) const {
  std::string out = "time,seconds";
  for (const std::size_t k : series) {
    const std::string& name = infos_[k].name;
    const std::string unit = infos_[k].unit.empty() ? "" : infos_[k].unit;
    out += "," + CsvField(name + " raw") + "," + CsvField(name + " total") + "," +
           CsvField(name + " rate (" + unit + std::string(PeriodUnit(period)) + ")");
  }
  out += "\n";
  // While paused this ends at the pause, so the export matches what is shown.
  const std::size_t n = Size();
  for (std::size_t i = 0; i < n; ++i) {
    // Compared on the steady scale of time_, not as seconds since the origin, which is what the
    // second column prints.
    if (time_[i] < from) {
      continue;
    }
    out += FormatIso8601(wall_[i]) + "," + FormatFixed(time_[i] - origin_.value_or(0), 3);
    for (const std::size_t k : series) {
      const double rate = rate_[k][i];
      out += "," + CsvNumber(raw_[k][i]) + "," + CsvNumber(total_[k][i]) + "," +
             (std::isnan(rate) ? std::string() : FormatFixed(RatePer(rate, period), 3));
    }
    out += "\n";
  }
  return out;
}

}  // namespace tq4
