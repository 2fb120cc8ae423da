// What one counter did between readouts, as a person watching it wants to see
// it: the total since a start, the delta of each readout and the rate per
// second, minute or hour. The wrap and reset rule is CounterTotal's; on top
// of it:
//
//   - the first readout starts the total at 0 and has no delta and no rate;
//   - a readout that grew or wrapped has the delta the total grew by and the
//     rate of that delta over the time since the last counted readout;
//   - a reset is a mark: its delta is what the counter counted since it
//     started again from 0, and it has no rate (what it counted before the
//     reset is unknown), so a rate is never negative;
//   - a jump that waits for the next readout to confirm it (CounterTotal's
//     held step) has no delta and no rate yet; the confirming readout carries
//     the whole delta over the time since the readout before the jump;
//   - a missed readout is a gap: no value at all, never a zero. The readout
//     after a gap has its delta (the total is counted across the gap) but no
//     rate, as a rate over a gap would hide it.
//
// A plain value type; no threads of its own.
#pragma once

#include "counter/CounterTotal.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tq4 {

// The period a rate is given per.
enum class RatePeriod : std::uint8_t { Second, Minute, Hour };

// How many seconds a period has, and its unit as printed after a rate ("/s").
double PeriodSeconds(RatePeriod period);
std::string_view PeriodUnit(RatePeriod period);
// A rate per second given per `period`.
inline double RatePer(double perSecond, RatePeriod period) {
  return perSecond * PeriodSeconds(period);
}

// One readout of a counter, as the track saw it.
struct CounterReadout {
  enum class Mark : std::uint8_t { First, Counted, Reset, Held, Gap };
  Mark mark = Mark::Gap;
  double time = 0;                     // seconds, on the caller's clock
  std::optional<std::uint32_t> raw;    // none for a gap
  std::optional<std::uint64_t> total;  // since the start; none for a gap
  std::optional<std::uint64_t> delta;  // what this readout added
  std::optional<double> rate;          // counts per second since the last counted readout
};

class CounterTrack {
 public:
  // An answered readout of raw value `raw` at `time` seconds.
  CounterReadout Read(std::uint32_t raw, double time);
  // A readout that failed at `time`: a gap.
  CounterReadout Miss(double time);
  // The total counts from here (0 now) on; the rule's history is kept.
  void StartHere();

  bool Known() const { return counter_.Known(); }
  // The total since the start (0 before the first readout).
  std::uint64_t Total() const { return counter_.Total() - base_; }
  std::uint64_t Resets() const { return counter_.Resets(); }

 private:
  CounterTotal counter_;
  std::uint64_t base_ = 0;             // the 64-bit total at the start
  std::optional<double> lastTime_;     // the last answered readout
  std::optional<double> countedTime_;  // the last counted (not held) readout
  bool afterGap_ = false;              // a gap since the last counted readout
};

}  // namespace tq4
