// The wrap and reset rule of a counter's 64-bit total, as tables of raw values
// and the seconds between them.
#include "counter/CounterTotal.h"

#include <gtest/gtest.h>

#include <vector>

namespace tq4::monitor {
namespace {

using Step = CounterTotal::Step;

struct Reading {
  std::uint32_t raw;
  double seconds;  // since the reading before
};

struct Case {
  const char* name;
  std::vector<Reading> readings;
  std::vector<Step> steps;
  std::uint64_t total;
  std::uint64_t resets;
};

constexpr std::uint64_t k2p32 = 0x100000000ULL;
constexpr std::uint32_t kTop = 0xFFFFFFFFU;

// Readings `every` seconds of a counter counting `rate` a second from `start`
// (modulo 2^32), `count` of them, then `after`.
std::vector<Reading> Steady(std::uint32_t start, std::uint32_t rate, double every, int count,
                            std::vector<Reading> after = {}) {
  std::vector<Reading> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({static_cast<std::uint32_t>(start + static_cast<std::uint64_t>(i) * rate *
                                                          static_cast<std::uint64_t>(every)),
                   every});
  }
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

std::vector<Step> Steps(Step last, int grew) {
  std::vector<Step> out(static_cast<std::size_t>(grew) + 2, Step::Grew);
  out.front() = Step::First;
  out.back() = last;
  return out;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> kCases = {
      {"first value starts the total", {{1000, 1}}, {Step::First}, 1000, 0},
      {"growth adds the difference",
       {{10, 1}, {15, 1}, {15, 1}, {40, 1}},
       {Step::First, Step::Grew, Step::Grew, Step::Grew},
       40,
       0},
      // True wraps at several rates, read every 2 s.
      {"wrap of a slow counter (1 a second)", Steady(kTop - 6, 1, 2, 4, {{1, 2}}),
       Steps(Step::Wrapped, 3), k2p32 + 1, 0},
      {"wrap of a counter at 1000 a second", Steady(kTop - 6999, 1000, 2, 4, {{1000, 2}}),
       Steps(Step::Wrapped, 3), k2p32 + 1000, 0},
      {"wrap of a counter at 1,000,000 a second",
       Steady(kTop - 6999999, 1000000, 2, 4, {{1000000, 2}}), Steps(Step::Wrapped, 3),
       k2p32 + 1000000, 0},
      {"wrap then growth",
       Steady(kTop - 5999, 1000, 2, 4, {{1000, 2}, {5000, 2}, {9000, 2}}),
       {Step::First, Step::Grew, Step::Grew, Step::Wrapped, Step::Grew, Step::Grew, Step::Grew},
       k2p32 + 9000,
       0},
      // A power cycle: from the upper half and from the lower half.
      {"reset at 3,000,000,000 to 0 is no wrap", Steady(3000000000U, 1000, 2, 4, {{0, 2}}),
       Steps(Step::Reset, 3), 3000006000ULL, 1},
      {"reset just below 2^32 to a value the rate cannot explain",
       Steady(kTop - 7999, 1000, 2, 4, {{50000, 2}}), Steps(Step::Reset, 3), kTop - 1999ULL + 50000,
       1},
      {"reset within the lower half", Steady(5000, 10, 2, 3, {{20, 2}}), Steps(Step::Reset, 2),
       5040 + 20, 1},
      {"reset from exactly 2^31 to 0", Steady(0x80000000U, 10, 2, 3, {{0, 2}}),
       Steps(Step::Reset, 2), 0x80000000ULL + 40, 1},
      {"reset then growth goes on from the new value",
       {{100, 2}, {110, 2}, {3, 2}, {13, 2}},
       {Step::First, Step::Grew, Step::Reset, Step::Grew},
       110 + 3 + 10,
       1},
      {"wrap, then reset",
       Steady(kTop - 99, 100, 1, 1, {{0, 1}, {50, 1}, {7, 1}}),
       {Step::First, Step::Wrapped, Step::Grew, Step::Reset},
       k2p32 + 50 + 7,
       1},
      // The first readouts after a start: no history, only the absolute bound.
      {"first readout near the top, then just past 2^32: a wrap",
       {{0xFFFFFFF0U, 0}, {5, 2}},
       {Step::First, Step::Wrapped},
       k2p32 + 5,
       0},
      // The absolute bound itself: a wrap implies at most 2^28.
      {"a drop implying exactly 2^28 is a wrap",
       {{0xF0000000U, 0}, {0, 2}},
       {Step::First, Step::Wrapped},
       k2p32,
       0},
      {"a drop implying 2^28 + 1 is a reset",
       {{0xF0000000U, 0}, {1, 2}},
       {Step::First, Step::Reset},
       0xF0000001ULL,
       1},
      {"first readout at 3,000,000,000, then 0: a reset",
       {{3000000000U, 0}, {0, 2}},
       {Step::First, Step::Reset},
       3000000000ULL,
       1},
      {"first readout in the lower half, then lower: a reset",
       {{5000, 0}, {20, 2}},
       {Step::First, Step::Reset},
       5020,
       1},
      // A long outage: 10 minutes without a readout at 1000 a second.
      {"wrap during a long outage",
       Steady(kTop - 5999, 1000, 2, 3, {{static_cast<std::uint32_t>(600000 - 2000 - 1), 600}}),
       Steps(Step::Wrapped, 2), k2p32 + 600000 - 2000 - 1, 0},
      {"reset during a long outage", Steady(3000000000U, 1000, 2, 3, {{600000, 600}}),
       Steps(Step::Reset, 2), 3000004000ULL + 600000, 1},
      {"an idle counter near the top that is reset: only the absolute bound",
       {{3000000000U, 0}, {3000000000U, 2}, {3000000000U, 2}, {10, 2}},
       {Step::First, Step::Grew, Step::Grew, Step::Reset},
       3000000010ULL,
       1},
      // Glitches at high counts: followed only once the next value confirms them.
      {"a drop of 10 at 3,000,000,000 followed by the old value adds nothing",
       {{3000000000U, 1}, {3000000000U - 10, 1}, {3000000000U, 1}},
       {Step::First, Step::Held, Step::Grew},
       3000000000ULL,
       0},
      {"a one-readout spike to 4,000,000,000 adds nothing",
       Steady(3000000000U, 1000, 2, 3, {{4000000000U, 2}, {3000008000U, 2}}),
       {Step::First, Step::Grew, Step::Grew, Step::Held, Step::Grew},
       3000008000ULL,
       0},
      {"a rise the next value goes on from is followed",
       {{1000, 1}, {2000, 1}, {2000000000U, 1}, {2000001000U, 1}},
       {Step::First, Step::Grew, Step::Held, Step::Grew},
       2000001000ULL,
       0},
      {"a drop to a high value that the next value goes on from is a reset",
       {{3000000000U, 1}, {3000001000U, 1}, {1000000000U, 1}, {1000001000U, 1}},
       {Step::First, Step::Grew, Step::Held, Step::Reset},
       3000001000ULL + 1000001000ULL,
       1},
      {"a spike, then a real reset",
       {{3000000000U, 1}, {4000000000U, 1}, {5, 1}},
       {Step::First, Step::Held, Step::Reset},
       3000000005ULL,
       1},
  };
  return kCases;
}

TEST(CounterTotal, WrapAndResetRule) {
  for (const Case& c : Cases()) {
    CounterTotal t;
    EXPECT_FALSE(t.Known()) << c.name;
    std::vector<Step> steps;
    for (const Reading& r : c.readings) {
      steps.push_back(t.Update(r.raw, r.seconds));
    }
    EXPECT_EQ(steps, c.steps) << c.name;
    EXPECT_EQ(t.Total(), c.total) << c.name;
    EXPECT_EQ(t.Resets(), c.resets) << c.name;
    EXPECT_EQ(t.Raw(), c.readings.back().raw) << c.name;
    EXPECT_TRUE(t.Known()) << c.name;
  }
}

TEST(CounterTotal, TotalsGoBeyond32BitsOverManyWraps) {
  // A fast counter read twice per turn of its 32 bits, as far as the bound on
  // a wrap allows: 2^27 a reading.
  CounterTotal t;
  std::uint32_t raw = 0;
  t.Update(raw);
  for (int i = 0; i < 32 * 1000; ++i) {
    raw += 0x8000000U;
    t.Update(raw);
  }
  EXPECT_EQ(t.Total(), 1000 * k2p32);
  EXPECT_EQ(t.Resets(), 0U);
}

}  // namespace
}  // namespace tq4::monitor
