// The wrap and reset rule of a counter's 64-bit total, as tables of raw values.
#include "monitor/CounterTotal.h"

#include <gtest/gtest.h>

#include <vector>

namespace tq4::monitor {
namespace {

using Step = CounterTotal::Step;

struct Case {
  const char* name;
  std::vector<std::uint32_t> raws;
  std::vector<Step> steps;
  std::uint64_t total;
  std::uint64_t resets;
};

constexpr std::uint64_t k2p32 = 0x100000000ULL;

const Case kCases[] = {
    {"first value starts the total", {1000}, {Step::First}, 1000, 0},
    {"growth adds the difference",
     {10, 15, 15, 40},
     {Step::First, Step::Grew, Step::Grew, Step::Grew},
     40,
     0},
    {"upper half to lower half is a wrap",
     {0xFFFFFFF0U, 5},
     {Step::First, Step::Wrapped},
     k2p32 + 5,
     0},
    {"wrap from exactly 2^31 to 0", {0x80000000U, 0}, {Step::First, Step::Wrapped}, k2p32, 0},
    {"wrap then growth",
     {0xFFFFFF00U, 0x100, 0x200},
     {Step::First, Step::Wrapped, Step::Grew},
     k2p32 + 0x200,
     0},
    {"two wraps",
     {0xF0000000U, 0x10, 0xF0000000U, 0x10},
     {Step::First, Step::Wrapped, Step::Grew, Step::Wrapped},
     2 * k2p32 + 0x10,
     0},
    {"drop within the lower half is a reset", {5000, 20}, {Step::First, Step::Reset}, 5020, 1},
    {"drop within the upper half is a reset",
     {0xF0000000U, 0x90000000U},
     {Step::First, Step::Reset},
     0xF0000000ULL + 0x90000000ULL,
     1},
    {"drop from the lower half to 0 is a reset",
     {0x7FFFFFFFU, 0},
     {Step::First, Step::Reset},
     0x7FFFFFFFULL,
     1},
    {"reset then growth goes on from the new value",
     {100, 3, 10},
     {Step::First, Step::Reset, Step::Grew},
     110,
     1},
    {"wrap, then reset",
     {0xFFFFFFFFU, 100, 7},
     {Step::First, Step::Wrapped, Step::Reset},
     k2p32 + 100 + 7,
     1},
};

TEST(CounterTotal, WrapAndResetRule) {
  for (const Case& c : kCases) {
    CounterTotal t;
    EXPECT_FALSE(t.Known()) << c.name;
    std::vector<Step> steps;
    for (const std::uint32_t raw : c.raws) {
      steps.push_back(t.Update(raw));
    }
    EXPECT_EQ(steps, c.steps) << c.name;
    EXPECT_EQ(t.Total(), c.total) << c.name;
    EXPECT_EQ(t.Resets(), c.resets) << c.name;
    EXPECT_EQ(t.Raw(), c.raws.back()) << c.name;
    EXPECT_TRUE(t.Known()) << c.name;
  }
}

TEST(CounterTotal, TotalsGoBeyond32BitsOverManyWraps) {
  CounterTotal t;
  t.Update(0);
  for (int i = 0; i < 1000; ++i) {
    t.Update(0xC0000000U);
    t.Update(0x40000000U);
  }
  // Total = the last raw value plus 2^32 for each of the 1000 wraps.
  EXPECT_EQ(t.Total(), 1000 * k2p32 + 0x40000000ULL);
  EXPECT_EQ(t.Resets(), 0U);
}

}  // namespace
}  // namespace tq4::monitor
