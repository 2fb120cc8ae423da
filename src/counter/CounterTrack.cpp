// Deltas, rates, gaps and reset marks on top of a counter's 64-bit total.
#include "counter/CounterTrack.h"

#include <algorithm>

namespace tq4 {

double PeriodSeconds(RatePeriod period) {
  switch (period) {
    case RatePeriod::Minute:
      return 60;
    case RatePeriod::Hour:
      return 3600;
    case RatePeriod::Second:
      break;
  }
  return 1;
}

std::string_view PeriodUnit(RatePeriod period) {
  switch (period) {
    case RatePeriod::Minute:
      return "/min";
    case RatePeriod::Hour:
      return "/h";
    case RatePeriod::Second:
      break;
  }
  return "/s";
}

CounterReadout CounterTrack::Read(std::uint32_t raw, double time) {
  CounterReadout out;
  out.time = time;
  out.raw = raw;
  const bool first = !counter_.Known();
  const std::uint64_t before = counter_.Total();
  // A clock that stepped back counts as no time at all.
  const double seconds = lastTime_ ? std::max(0.0, time - *lastTime_) : 1;
  const CounterTotal::Step step = counter_.Update(raw, seconds);
  lastTime_ = time;
  if (first) {
    base_ = counter_.Total();
    countedTime_ = time;
    afterGap_ = false;
    out.mark = CounterReadout::Mark::First;
    out.total = 0;
    return out;
  }
  out.total = Total();
  if (step == CounterTotal::Step::Held) {
    out.mark = CounterReadout::Mark::Held;
    return out;
  }
  out.delta = counter_.Total() - before;
  const double span = countedTime_ ? time - *countedTime_ : 0;
  if (step == CounterTotal::Step::Reset) {
    out.mark = CounterReadout::Mark::Reset;
  } else {
    out.mark = CounterReadout::Mark::Counted;
    if (!afterGap_ && span > 0) {
      out.rate = static_cast<double>(*out.delta) / span;
    }
  }
  countedTime_ = time;
  afterGap_ = false;
  return out;
}

CounterReadout CounterTrack::Miss(double time) {
  CounterReadout out;
  out.time = time;
  out.mark = CounterReadout::Mark::Gap;
  afterGap_ = true;
  return out;
}

void CounterTrack::StartHere() { base_ = counter_.Total(); }

}  // namespace tq4
