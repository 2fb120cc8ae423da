// What the Counters window shows, without any toolkit: the session's readouts
// of the eight counters and the five calculated channels, kept in a bounded
// store, with each series' total since the view started (or since a start the
// user chose), the delta of the last readout and its rate. The counters follow
// CounterTrack's rules (wraps carried, resets marked, a missed readout a gap);
// a calculated channel is a plain value: its total is its change since the
// start (the sum of its deltas), its rate the change over the time between
// readouts (it may fall). A channel built on raw counters (X1 * 2) falls as
// steeply as a counter it reads wraps or resets: in the readout where one
// did (or jumped, held for the next readout to confirm it), the channel's
// delta and rate are none, its total stays, and the readout is marked, as a
// counter's reset is, so a wrap never shows as a steep negative rate or
// total that squashes the chart's scale.
//
// A paused view shows what it showed when it was paused (the table and the
// chart) while the readouts go on being counted and stored; resuming shows
// them all.
//
// Times are seconds on a steady clock of the caller's; each readout also has
// its wall-clock time for labels and the export. Not thread-safe: the window
// feeds it and draws from it on its own thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "counter/CounterTrack.h"
#include "platform/DateTime.h"

namespace tq4 {

// Counters 1..8, then Expr1..Expr5.
constexpr std::size_t kCounterSeries = 8;
constexpr std::size_t kChannelSeries = 5;
constexpr std::size_t kSeriesCount = kCounterSeries + kChannelSeries;

// What a series is called and counts in ("Counter 3", ""; "Energy", "kWh").
struct SeriesInfo {
  std::string name;
  std::string unit;
};

// What the chart and the export show of a series.
enum class Quantity : std::uint8_t { Rate, Total };

// One row of the table: a series' last readout.
struct CountersRow {
  SeriesInfo info;
  std::optional<double> raw;    // the counter (or the channel's value) as read
  std::optional<double> total;  // since the start
  std::optional<double> delta;  // of the last readout
  std::optional<double> rate;   // per second, over the last readout
  std::uint64_t resets = 0;
  bool reset = false;  // the last readout was a reset (a channel: a counter it reads reset)
  bool wrap = false;   // a channel: a counter it reads wrapped in the last readout
};

// One readout as the window hands it over: the counters when answered, and
// the channels' values (none where the expression failed or is empty).
struct CountersReadout {
  double time = 0;  // steady seconds
  TLocalDateTime wall;
  std::optional<std::array<std::uint32_t, kCounterSeries>> counters;
  std::array<std::optional<double>, kChannelSeries> channels{};
  // The counters each channel's value was made of (bit k: counter k + 1);
  // all of them when not known (a day file's channels).
  std::array<std::uint8_t, kChannelSeries> reads{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};

class CountersModel {
 public:
  // Keeps at most `capacity` readouts (the oldest go first): a day at one a
  // second by default.
  explicit CountersModel(std::size_t capacity = 86400);

  void SetInfo(std::size_t series, SeriesInfo info);
  const SeriesInfo& Info(std::size_t series) const { return infos_[series]; }

  void Take(const CountersReadout& readout);
  // The totals count from 0 from here on.
  void StartHere();

  void Pause();
  void Resume();
  bool Paused() const { return paused_.has_value(); }

  // The table as shown (as at the pause, when paused).
  std::vector<CountersRow> Rows() const;

  // The stored readouts, oldest first, up to the shown end: while paused the
  // readouts after the pause are not shown.
  std::size_t Size() const;
  double Time(std::size_t i) const { return time_[i]; }
  const TLocalDateTime& Wall(std::size_t i) const { return wall_[i]; }
  // A series' total and rate per second at readout i; NaN where it has none
  // (a gap, a first readout, a reset's rate).
  double Total(std::size_t series, std::size_t i) const { return total_[series][i]; }
  double Rate(std::size_t series, std::size_t i) const { return rate_[series][i]; }
  double Raw(std::size_t series, std::size_t i) const { return raw_[series][i]; }
  bool Reset(std::size_t series, std::size_t i) const { return reset_[series][i] != 0; }
  bool Gap(std::size_t series, std::size_t i) const { return gap_[series][i] != 0; }
  // The newest shown readout's time; none before the first.
  std::optional<double> End() const;

  // The shown readouts from `from` seconds on, of the series `series`, as CSV:
  // time,seconds (since the first readout) and per series "NAME raw", "NAME total", "NAME rate
  // (UNIT/s)" (the rate in `period`); empty fields where a readout has no value.
  std::string ExportCsv(const std::vector<std::size_t>& series, double from,
                        RatePeriod period) const;

 private:
  struct ChannelState {
    bool started = false;
    double total = 0;  // the sum of its deltas since the start
    std::optional<double> last;
    std::optional<double> lastTime;
    bool afterGap = false;
  };
  void Drop();

  std::size_t capacity_;
  std::optional<double> origin_;  // the first readout's time: 0 s in the export
  std::array<SeriesInfo, kSeriesCount> infos_;
  std::array<CounterTrack, kCounterSeries> tracks_;
  std::array<std::optional<std::uint32_t>, kCounterSeries> lastRaw_;  // the last answered
  std::array<ChannelState, kChannelSeries> channels_;
  std::vector<double> time_;
  std::vector<TLocalDateTime> wall_;
  std::array<std::vector<double>, kSeriesCount> raw_, total_, rate_;
  std::array<std::vector<std::uint8_t>, kSeriesCount> reset_, gap_;
  std::vector<CountersRow> rows_;
  // While paused: the table and the number of readouts shown, and how many
  // have been dropped since (the shown ones shift towards the front).
  std::optional<std::vector<CountersRow>> paused_;
  std::size_t pausedSize_ = 0;
};

}  // namespace tq4
