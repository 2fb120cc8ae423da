// The 64-bit total of one 32-bit counter of an adapter. The adapter's counters
// wrap past 2^32 and may be reset (a power cut, a replaced adapter); the total
// keeps counting across a wrap and notes a reset:
//
//   - the first raw value starts the total at that value;
//   - a raw value at or above the last adds the difference;
//   - a raw value below the last is a wrap only when the increment it implies
//     (the distance from the last value up across 2^32 to the new one) is
//     plausible: at most kWrapFactor times the counter's fastest recent rate
//     over the time since the last value, and at most kMaxWrapIncrement, far
//     below 2^31. Then the total grows by that distance;
//   - any other drop is a reset: the total goes on from the new raw value (it
//     grows by that value, as a counter that started again from 0 would have)
//     and the reset count grows by one. A counter standing at 3,000,000,000
//     that comes back near 0 is a reset, not a jump of 1.29 billion.
//
//   - a jump is followed only once the next raw value confirms it: a rise of
//     more than kMaxWrapIncrement that the recent rate does not explain, or a
//     drop that is no wrap to a value above kMaxWrapIncrement (a counter that
//     started again from 0 is far below that). The total stays as it was
//     (Step::Held); when the next value goes on from the jump's (at or above
//     it, by at most kMaxWrapIncrement, and for a drop still below the value
//     before it) the jump is taken as real, else it was a glitch and the next
//     value is counted against the one before the jump. So a drop of 10 at
//     3,000,000,000 followed by the old value, or a one-readout spike to
//     4,000,000,000, adds nothing.
//
// The recent rates are the increments per second of the last kRecent values
// (wraps included, resets not). A counter with no such history (just started,
// restored from a stored total and raw value, or one that has not moved
// lately) has only the absolute bound: a drop is a wrap when the implied
// increment is at most kMaxWrapIncrement. A restored counter therefore needs
// nothing beyond its total and last raw value; its history fills as it reads.
//
// A plain value type; no threads of its own.
#pragma once

#include <array>
#include <cstdint>

namespace tq4 {

class CounterTotal {
 public:
  // What one raw value did to the total.
  enum class Step : std::uint8_t { First, Grew, Wrapped, Reset, Held };

  // How many recent rates are kept, how many times the fastest of them a wrap
  // may imply, and the largest increment any wrap may imply (2^28).
  static constexpr std::size_t kRecent = 8;
  static constexpr double kWrapFactor = 4;
  static constexpr std::uint64_t kMaxWrapIncrement = 0x10000000ULL;

  // Takes the next raw value of the counter, read `seconds` after the last
  // one (the time only matters for a drop; 1 when not given).
  Step Update(std::uint32_t raw, double seconds = 1);
  // Goes on from a total kept before (a restart): the next Update applies
  // the wrap and reset rule against `raw`, as if that readout had just been.
  void Restore(std::uint32_t raw, std::uint64_t total, std::uint64_t resets);

  bool Known() const { return known_; }
  // The last raw value counted (not a held jump's).
  std::uint32_t Raw() const { return raw_; }
  std::uint64_t Total() const { return total_; }
  std::uint64_t Resets() const { return resets_; }

 private:
  // Whether a drop implying `increment` over `seconds` is a wrap.
  bool PlausibleWrap(std::uint64_t increment, double seconds) const;
  void NoteRate(std::uint64_t increment, double seconds);
  // The fastest of the recent rates; 0 without history.
  double Fastest() const;
  // The rule against the last counted value, `seconds` after it.
  Step Count(std::uint32_t raw, double seconds);
  // Keeps a jump to `raw` for the next value to confirm.
  Step Hold(std::uint32_t raw, bool drop, double seconds);

  bool known_ = false;
  std::uint32_t raw_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t resets_ = 0;
  std::array<double, kRecent> rates_{};  // increments per second, the last kRecent
  std::size_t rateCount_ = 0;            // how many of rates_ are filled
  std::size_t rateNext_ = 0;             // where the next one goes
  // A jump waiting for the next value: its raw value, whether it was a drop,
  // and the seconds from the last counted value to it.
  bool held_ = false;
  bool heldDrop_ = false;
  std::uint32_t heldRaw_ = 0;
  double heldSeconds_ = 0;
};

}  // namespace tq4
