// The wrap and reset rule of a counter's 64-bit total.
#include "monitor/CounterTotal.h"

namespace tq4::monitor {

namespace {
constexpr std::uint32_t kUpperHalf = 0x80000000U;
constexpr std::uint64_t kWrap = 0x100000000ULL;
}  // namespace

CounterTotal::Step CounterTotal::Update(std::uint32_t raw) {
  Step step = Step::Grew;
  if (!known_) {
    total_ = raw;
    step = Step::First;
    known_ = true;
  } else if (raw >= raw_) {
    total_ += raw - raw_;
  } else if (raw_ >= kUpperHalf && raw < kUpperHalf) {
    total_ += kWrap - raw_ + raw;
    step = Step::Wrapped;
  } else {
    total_ += raw;
    ++resets_;
    step = Step::Reset;
  }
  raw_ = raw;
  return step;
}

void CounterTotal::Restore(std::uint32_t raw, std::uint64_t total, std::uint64_t resets) {
  known_ = true;
  raw_ = raw;
  total_ = total;
  resets_ = resets;
}

}  // namespace tq4::monitor
