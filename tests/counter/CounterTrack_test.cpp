// A counter's deltas, rates, gaps and reset marks, as tables of readouts.
#include "counter/CounterTrack.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tq4 {
namespace {

using Mark = CounterReadout::Mark;

constexpr std::uint32_t kTop = 0xFFFFFFFFU;

// One readout: a raw value at a time, or a miss at that time.
struct In {
  double time;
  std::optional<std::uint32_t> raw;  // none: the readout failed
};

// What the track made of it.
struct Out {
  Mark mark;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> delta;
  std::optional<double> rate;
};

struct Case {
  const char* name;
  std::vector<In> in;
  std::vector<Out> out;
};

constexpr std::nullopt_t kNone = std::nullopt;

// `count` readouts `every` seconds apart of a counter counting `rate` a second
// from `start` (modulo 2^32), from time 0.
std::vector<In> Steady(std::uint32_t start, std::uint32_t rate, double every, int count) {
  std::vector<In> in;
  for (int i = 0; i < count; ++i) {
    const auto n = static_cast<std::uint64_t>(i) * rate * static_cast<std::uint64_t>(every);
    in.push_back({i * every, static_cast<std::uint32_t>(start + n)});
  }
  return in;
}

std::vector<In> Then(std::vector<In> in, const std::vector<In>& more) {
  in.insert(in.end(), more.begin(), more.end());
  return in;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> kCases = {
      {"a first readout: total 0, no delta, no rate",
       {{5, 1000}},
       {{Mark::First, 0, kNone, kNone}}},
      {"growth: the delta over the time between",
       {{0, 10}, {2, 30}, {3, 30}},
       {{Mark::First, 0, kNone, kNone},
        {Mark::Counted, 20, 20, 10.0},
        {Mark::Counted, 20, 0, 0.0}}},
      // Wraps at several rates, read every 2 s: the rate goes on across 2^32.
      {"wrap at 1 a second",
       Then(Steady(kTop - 4, 1, 2, 3), {{6, 1}}),
       {{Mark::First, 0, kNone, kNone},
        {Mark::Counted, 2, 2, 1.0},
        {Mark::Counted, 4, 2, 1.0},
        {Mark::Counted, 6, 2, 1.0}}},
      {"wrap at 1000 a second",
       Then(Steady(kTop - 4999, 1000, 2, 3), {{6, 1000}}),
       {{Mark::First, 0, kNone, kNone},
        {Mark::Counted, 2000, 2000, 1000.0},
        {Mark::Counted, 4000, 2000, 1000.0},
        {Mark::Counted, 6000, 2000, 1000.0}}},
      {"wrap at 1,000,000 a second",
       Then(Steady(kTop - 4999999, 1000000, 2, 3), {{6, 1000000}}),
       {{Mark::First, 0, kNone, kNone},
        {Mark::Counted, 2000000, 2000000, 1e6},
        {Mark::Counted, 4000000, 2000000, 1e6},
        {Mark::Counted, 6000000, 2000000, 1e6}}},
      // Resets from the upper and the lower half: a mark, the counts since 0, no rate.
      {"reset from the upper half",
       Then(Steady(3000000000U, 1000, 2, 2), {{4, 500}, {6, 2500}}),
       {{Mark::First, 0, kNone, kNone},
        {Mark::Counted, 2000, 2000, 1000.0},
        {Mark::Reset, 2500, 500, kNone},
        {Mark::Counted, 4500, 2000, 1000.0}}},
      {"reset from the lower half",
       Then(Steady(5000, 10, 2, 2), {{4, 3}, {6, 23}}),
       {{Mark::First, 0, kNone, kNone},
        {Mark::Counted, 20, 20, 10.0},
        {Mark::Reset, 23, 3, kNone},
        {Mark::Counted, 43, 20, 10.0}}},
      // A missed readout: no value, and no rate on the readout after it.
      {"a gap is no zero",
       {{0, 100}, {1, 110}, {2, kNone}, {3, 130}, {4, 140}},
       {{Mark::First, 0, kNone, kNone},
        {Mark::Counted, 10, 10, 10.0},
        {Mark::Gap, kNone, kNone, kNone},
        {Mark::Counted, 30, 20, kNone},
        {Mark::Counted, 40, 10, 10.0}}},
      {"a wrap across a gap is carried",
       Then(Steady(kTop - 2999, 1000, 1, 2), {{2, kNone}, {3, 0}}),
       {{Mark::First, 0, kNone, kNone},
        {Mark::Counted, 1000, 1000, 1000.0},
        {Mark::Gap, kNone, kNone, kNone},
        {Mark::Counted, 3000, 2000, kNone}}},
      {"a gap before the first readout",
       {{0, kNone}, {1, 7}, {2, 9}},
       {{Mark::Gap, kNone, kNone, kNone},
        {Mark::First, 0, kNone, kNone},
        {Mark::Counted, 2, 2, 2.0}}},
      // A jump waits for the next readout; the confirmed one carries all of it.
      {"a confirmed jump: the delta over both readouts",
       {{0, 1000}, {1, 2000}, {2, 2000000000U}, {3, 2000001000U}},
       {{Mark::First, 0, kNone, kNone},
        {Mark::Counted, 1000, 1000, 1000.0},
        {Mark::Held, 1000, kNone, kNone},
        {Mark::Counted, 2000000000ULL, 1999999000ULL, 999999500.0}}},
      {"a one-readout glitch adds nothing",
       {{0, 3000000000U}, {1, 3000000000U - 10}, {2, 3000000000U}},
       {{Mark::First, 0, kNone, kNone}, {Mark::Held, 0, kNone, kNone}, {Mark::Counted, 0, 0, 0.0}}},
      {"two readouts at one time: no rate",
       {{0, 1}, {0, 5}},
       {{Mark::First, 0, kNone, kNone}, {Mark::Counted, 4, 4, kNone}}},
  };
  return kCases;
}

TEST(CounterTrack, DeltasRatesGapsAndResets) {
  for (const Case& c : Cases()) {
    ASSERT_EQ(c.in.size(), c.out.size()) << c.name;
    CounterTrack track;
    for (std::size_t i = 0; i < c.in.size(); ++i) {
      const CounterReadout r =
          c.in[i].raw ? track.Read(*c.in[i].raw, c.in[i].time) : track.Miss(c.in[i].time);
      const Out& want = c.out[i];
      EXPECT_EQ(r.mark, want.mark) << c.name << " #" << i;
      EXPECT_EQ(r.time, c.in[i].time) << c.name << " #" << i;
      EXPECT_EQ(r.raw, c.in[i].raw) << c.name << " #" << i;
      EXPECT_EQ(r.total, want.total) << c.name << " #" << i;
      EXPECT_EQ(r.delta, want.delta) << c.name << " #" << i;
      ASSERT_EQ(r.rate.has_value(), want.rate.has_value()) << c.name << " #" << i;
      if (want.rate) {
        EXPECT_DOUBLE_EQ(*r.rate, *want.rate) << c.name << " #" << i;
        EXPECT_GE(*r.rate, 0) << c.name << " #" << i;
      }
    }
  }
}

TEST(CounterTrack, TheTotalCountsFromAChosenStart) {
  CounterTrack track;
  EXPECT_EQ(track.Total(), 0U);
  track.Read(100, 0);
  track.Read(150, 1);
  EXPECT_EQ(track.Total(), 50U);
  track.StartHere();
  EXPECT_EQ(track.Total(), 0U);
  const CounterReadout r = track.Read(170, 2);
  EXPECT_EQ(r.total, 20U);
  EXPECT_EQ(r.delta, 20U);
  EXPECT_EQ(r.rate, 20.0);
}

TEST(CounterTrack, RatesPerSecondMinuteAndHour) {
  struct Row {
    RatePeriod period;
    double rate;
    const char* unit;
  };
  for (const Row& row : {Row{RatePeriod::Second, 2.5, "/s"}, Row{RatePeriod::Minute, 150, "/min"},
                         Row{RatePeriod::Hour, 9000, "/h"}}) {
    EXPECT_DOUBLE_EQ(RatePer(2.5, row.period), row.rate) << row.unit;
    EXPECT_EQ(PeriodUnit(row.period), row.unit);
  }
}

}  // namespace
}  // namespace tq4
