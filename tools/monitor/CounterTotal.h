// The 64-bit total of one 32-bit counter of an adapter. The adapter's counters
// wrap past 2^32 and may be reset (a power cut, a replaced adapter); the total
// keeps counting across a wrap and notes a reset:
//
//   - the first raw value starts the total at that value;
//   - a raw value at or above the last adds the difference;
//   - a raw value below the last counts as a wrap when the last was in the
//     upper half (2^31 and above) and the new one in the lower half: the total
//     grows by the distance across 2^32;
//   - any other drop is a reset: the total goes on from the new raw value (it
//     grows by that value, as a counter that started again from 0 would have)
//     and the reset count grows by one.
//
// A plain value type; no threads of its own.
#pragma once

#include <cstdint>

namespace tq4::monitor {

class CounterTotal {
 public:
  // What one raw value did to the total.
  enum class Step : std::uint8_t { First, Grew, Wrapped, Reset };

  // Takes the next raw value of the counter.
  Step Update(std::uint32_t raw);
  // Goes on from a total kept before (a restart): the next Update applies
  // the wrap and reset rule against `raw`, as if that readout had just been.
  void Restore(std::uint32_t raw, std::uint64_t total, std::uint64_t resets);

  bool Known() const { return known_; }
  std::uint32_t Raw() const { return raw_; }
  std::uint64_t Total() const { return total_; }
  std::uint64_t Resets() const { return resets_; }

 private:
  bool known_ = false;
  std::uint32_t raw_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t resets_ = 0;
};

}  // namespace tq4::monitor
