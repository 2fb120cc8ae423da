// The wrap and reset rule of a counter's 64-bit total.
#include "counter/CounterTotal.h"

#include <algorithm>

namespace tq4 {

namespace {
constexpr std::uint64_t kWrap = 0x100000000ULL;
// Readouts closer than this are taken as this far apart (a rate from two
// readouts a microsecond apart says nothing).
constexpr double kShortestGap = 0.001;
}  // namespace

bool CounterTotal::PlausibleWrap(std::uint64_t increment, double seconds) const {
  if (increment > kMaxWrapIncrement) {
    return false;
  }
  const double fastest =
      rateCount_ == 0 ? 0 : *std::max_element(rates_.begin(), rates_.begin() + rateCount_);
  if (fastest <= 0) {
    return true;  // no history: only the absolute bound
  }
  return static_cast<double>(increment) <= kWrapFactor * fastest * std::max(seconds, kShortestGap);
}

void CounterTotal::NoteRate(std::uint64_t increment, double seconds) {
  rates_[rateNext_] = static_cast<double>(increment) / std::max(seconds, kShortestGap);
  rateNext_ = (rateNext_ + 1) % rates_.size();
  rateCount_ = std::min(rateCount_ + 1, rates_.size());
}

CounterTotal::Step CounterTotal::Update(std::uint32_t raw, double seconds) {
  Step step = Step::Grew;
  if (!known_) {
    total_ = raw;
    step = Step::First;
    known_ = true;
  } else if (raw >= raw_) {
    total_ += raw - raw_;
    NoteRate(raw - raw_, seconds);
  } else if (const std::uint64_t implied = kWrap - raw_ + raw; PlausibleWrap(implied, seconds)) {
    total_ += implied;
    NoteRate(implied, seconds);
    step = Step::Wrapped;
  } else {
    // What the counter did before the reset is unknown: no rate is noted.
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
  // The rates before the restart are not kept: only the absolute bound holds.
  rateCount_ = 0;
  rateNext_ = 0;
}

}  // namespace tq4
