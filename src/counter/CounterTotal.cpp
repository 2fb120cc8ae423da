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

double CounterTotal::Fastest() const {
  return rateCount_ == 0 ? 0 : *std::max_element(rates_.begin(), rates_.begin() + rateCount_);
}

bool CounterTotal::PlausibleWrap(std::uint64_t increment, double seconds) const {
  if (increment > kMaxWrapIncrement) {
    return false;
  }
  const double fastest = Fastest();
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

CounterTotal::Step CounterTotal::Hold(std::uint32_t raw, bool drop, double seconds) {
  held_ = true;
  heldDrop_ = drop;
  heldRaw_ = raw;
  heldSeconds_ = seconds;
  return Step::Held;
}

CounterTotal::Step CounterTotal::Count(std::uint32_t raw, double seconds) {
  if (raw >= raw_) {
    const std::uint64_t rise = raw - raw_;
    const double fastest = Fastest();
    // More than a wrap may imply, and more than the recent rate explains.
    if (rise > kMaxWrapIncrement &&
        (fastest <= 0 ||
         static_cast<double>(rise) > kWrapFactor * fastest * std::max(seconds, kShortestGap))) {
      return Hold(raw, false, seconds);
    }
    total_ += rise;
    NoteRate(rise, seconds);
    raw_ = raw;
    return Step::Grew;
  }
  if (const std::uint64_t implied = kWrap - raw_ + raw; PlausibleWrap(implied, seconds)) {
    total_ += implied;
    NoteRate(implied, seconds);
    raw_ = raw;
    return Step::Wrapped;
  }
  if (raw > kMaxWrapIncrement) {
    // Too high for a counter that started again from 0.
    return Hold(raw, true, seconds);
  }
  // What the counter did before the reset is unknown: no rate is noted.
  total_ += raw;
  ++resets_;
  raw_ = raw;
  return Step::Reset;
}

CounterTotal::Step CounterTotal::Update(std::uint32_t raw, double seconds) {
  if (!known_) {
    total_ = raw;
    raw_ = raw;
    known_ = true;
    return Step::First;
  }
  if (!held_) {
    return Count(raw, seconds);
  }
  held_ = false;
  // The value goes on from the held jump: it was real.
  if (raw >= heldRaw_ && raw - heldRaw_ <= kMaxWrapIncrement && (!heldDrop_ || raw < raw_)) {
    Step step = Step::Grew;
    if (heldDrop_) {
      total_ += heldRaw_;
      ++resets_;
      step = Step::Reset;
    } else {
      total_ += heldRaw_ - raw_;
    }
    total_ += raw - heldRaw_;
    NoteRate(raw - heldRaw_, seconds);
    raw_ = raw;
    return step;
  }
  // A glitch: counted against the value before it, over the time since.
  return Count(raw, heldSeconds_ + seconds);
}

void CounterTotal::Restore(std::uint32_t raw, std::uint64_t total, std::uint64_t resets) {
  known_ = true;
  raw_ = raw;
  total_ = total;
  resets_ = resets;
  // The rates before the restart are not kept: only the absolute bound holds.
  rateCount_ = 0;
  rateNext_ = 0;
  held_ = false;
}

}  // namespace tq4
