// Local times and their UTC offsets in the hours that daylight-saving changes
// repeat, for fixed instants in zones with whole-hour, half-hour and
// half-hour-sized changes. POSIX only: it sets TZ to zone names from the
// system's time zone database.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "../ScopedEnv.h"
#include "platform/DateTime.h"

namespace tq4 {
namespace {

// The instant `utc` ("YYYY-MM-DD HH:MM" in UTC).
std::chrono::system_clock::time_point Utc(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

TEST(TimeZones, OffsetBelongsToThePassTheClockFieldsShow) {
  struct Case {
    const char* zone;
    std::chrono::system_clock::time_point instant;
    const char* local;  // FormatIso8601 with the offset
  } cases[] = {
      // Berlin, 25 October 2026: 03:00 summer time becomes 02:00 again.
      {"Europe/Berlin", Utc(2026, 10, 25, 0, 30), "2026-10-25T02:30:00.000+02:00"},
      {"Europe/Berlin", Utc(2026, 10, 25, 1, 30), "2026-10-25T02:30:00.000+01:00"},
      {"Europe/Berlin", Utc(2026, 7, 1, 12, 0), "2026-07-01T14:00:00.000+02:00"},
      // St John's, 1 November 2026: 02:00 at -02:30 becomes 01:00 at -03:30.
      {"America/St_Johns", Utc(2026, 11, 1, 3, 45), "2026-11-01T01:15:00.000-02:30"},
      {"America/St_Johns", Utc(2026, 11, 1, 4, 45), "2026-11-01T01:15:00.000-03:30"},
      // Lord Howe, 5 April 2026: 02:00 at +11:00 becomes 01:30 at +10:30.
      {"Australia/Lord_Howe", Utc(2026, 4, 4, 14, 45), "2026-04-05T01:45:00.000+11:00"},
      {"Australia/Lord_Howe", Utc(2026, 4, 4, 15, 15), "2026-04-05T01:45:00.000+10:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.local);
    const test::ScopedEnv tz("TZ", c.zone);
    tzset();
    if (!std::filesystem::exists(std::string("/usr/share/zoneinfo/") + c.zone)) {
      GTEST_SKIP() << "the time zone database has no " << c.zone << " (package tzdata)";
    }
    EXPECT_EQ(FormatIso8601(LocalDateTimeFromSystem(c.instant)), c.local);
  }
  tzset();
}

TEST(TimeZones, NowWithOffsetReadsOneClockForBoth) {
  const test::ScopedEnv tz("TZ", "UTC0");
  tzset();
  const TLocalDateTime now = NowWithOffset();
  EXPECT_EQ(now.utcOffsetMinutes, 0);
  EXPECT_NEAR(now.value, DateTimeFromSystem(std::chrono::system_clock::now()), 1.0 / 86400);
  tzset();
}

}  // namespace
}  // namespace tq4
