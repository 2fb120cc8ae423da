// Date-time values (days since 1899-12-30, local time), their text forms and
// the replaceable clocks.
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <ctime>

namespace tq4 {
namespace {

TDateTimeParts Parts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  TDateTimeParts p;
  p.year = y;
  p.month = mo;
  p.day = d;
  p.hour = h;
  p.minute = mi;
  p.second = s;
  p.msec = ms;
  return p;
}

void ExpectParts(const TDateTimeParts& got, const TDateTimeParts& want) {
  EXPECT_EQ(got.year, want.year);
  EXPECT_EQ(got.month, want.month);
  EXPECT_EQ(got.day, want.day);
  EXPECT_EQ(got.hour, want.hour);
  EXPECT_EQ(got.minute, want.minute);
  EXPECT_EQ(got.second, want.second);
  EXPECT_EQ(got.msec, want.msec);
}

TEST(DateTime, EncodesKnownDaysAndDecodesThemBack) {
  struct Case {
    TDateTimeParts parts;
    double value;
  } cases[] = {
      {Parts(1899, 12, 30), 0.0},          {Parts(1899, 12, 31, 6), 1.25},
      {Parts(1900, 3, 1), 61.0},  // no 29 February 1900
      {Parts(1970, 1, 1), 25569.0},        {Parts(2000, 2, 29, 12), 36585.5},
      {Parts(2026, 12, 16, 18), 46372.75}, {Parts(1899, 12, 29), -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.parts), c.value);
    ExpectParts(DecodeDateTime(c.value), c.parts);
  }
}

TEST(DateTime, TimeOfDayRoundTripsToTheMillisecond) {
  const TDateTimeParts p = Parts(2026, 12, 16, 23, 59, 59, 999);
  ExpectParts(DecodeDateTime(EncodeDateTime(p)), p);
  // Just under a whole second shows as that second, carried into the next day.
  const double almost = EncodeDateTime(Parts(2026, 12, 16, 23, 59, 59)) + 0.9996 / 86400;
  ExpectParts(DecodeDateTime(almost), Parts(2026, 12, 17));
}

TEST(DateTime, FormatsUseFixedSeparatorsAndLeadingZeros) {
  const double t = EncodeDateTime(Parts(2026, 3, 5, 9, 5, 7, 42));
  EXPECT_EQ(FormatLongTime(t), "09:05:07");
  EXPECT_EQ(FormatShortDate(t), "05-03-2026");
  EXPECT_EQ(FormatIso8601(t), "2026-03-05T09:05:07.042");
  EXPECT_EQ(FormatLongTime(EncodeDateTime(Parts(2026, 3, 5, 23, 0, 0))), "23:00:00");
}

TEST(DateTime, SystemInstantsBecomeLocalTime) {
  using namespace std::chrono;
  const system_clock::time_point tp = system_clock::from_time_t(1'781'000'000) + milliseconds(250);
  const std::time_t t = 1'781'000'000;
  const std::tm* local = std::localtime(&t);  // NOLINT(concurrency-mt-unsafe): one thread
  ASSERT_NE(local, nullptr);
  const std::tm tm = *local;
  ExpectParts(
      DecodeDateTime(DateTimeFromSystem(tp)),
      Parts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 250));
}

TEST(DateTime, ClocksCanBeReplacedAndRestored) {
  SetDateTimeClock([] { return 12345.5; });
  EXPECT_EQ(Now(), 12345.5);
  SetDateTimeClock(nullptr);
  const double wall = DateTimeFromSystem(std::chrono::system_clock::now());
  EXPECT_NEAR(Now(), wall, 1.0 / 86400);

  const auto fixed = std::chrono::steady_clock::time_point(std::chrono::seconds(7));
  SetMonotonicClock([fixed] { return fixed; });
  EXPECT_EQ(MonotonicNow(), fixed);
  SetMonotonicClock(nullptr);
  EXPECT_GT(MonotonicNow(), fixed);
}

TEST(DateTime, SecondsSinceTheEpochOfTodayHaveTenDigits) {
  // The first readout's interval is measured from date-time 0.
  const double s = SecondsBetween(0, EncodeDateTime(Parts(2026, 12, 16, 10, 15, 30)));
  EXPECT_DOUBLE_EQ(s, 46372.0 * 86400 + 36930);
  EXPECT_GE(s, 1e9);
  EXPECT_LT(s, 1e10);
}

}  // namespace
}  // namespace tq4
