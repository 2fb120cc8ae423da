// Date-time values as the program keeps them: a double counting days since
// 1899-12-30 00:00 in local time, the fraction being the time of day. The
// difference of two values becomes seconds by multiplying with 24, 60 and 60.
//
// Now() reads the wall clock through a replaceable clock function, so tests
// can fix the time; MonotonicNow() is the clock of time-outs and elapsed
// times (steady, never set back), likewise replaceable.
//
// Text forms are fixed: the long time "HH:MM:SS" with ":" and the short date
// "DD-MM-YYYY" with "-", whatever the system's regional settings say.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace tq4 {

using TDateTime = double;

// Broken-down date and time; month 1..12, day 1..31, msec 0..999.
struct TDateTimeParts {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int msec = 0;
};

// Days since 1899-12-30 for the given parts (no range check beyond what the
// arithmetic needs; the fields are expected to be valid).
TDateTime EncodeDateTime(const TDateTimeParts& parts);
// The parts of `value`, the time rounded to the nearest millisecond.
TDateTimeParts DecodeDateTime(TDateTime value);
// The C library's broken-down time as parts; a leap second stays in its minute.
TDateTimeParts PartsOf(const std::tm& tm);

// A local date-time with the local zone's offset from UTC at that instant,
// both from one conversion of one clock reading: in the hour that the end of
// summer time repeats, the offset is that of the pass the time belongs to.
struct TLocalDateTime {
  TDateTime value = 0;
  int utcOffsetMinutes = 0;  // local minus UTC: 60 for +01:00
};

// The local date-time of a wall-clock instant.
TDateTime DateTimeFromSystem(std::chrono::system_clock::time_point tp);
// The same with the offset from UTC of that instant.
TLocalDateTime LocalDateTimeFromSystem(std::chrono::system_clock::time_point tp);

// The current local date-time, from the installed clock (the wall clock
// unless a test has set another).
TDateTime Now();
// Now() with the offset from UTC. With the wall clock both come from one
// reading. A test clock gives local times only; their offset is then the one
// the zone's rules give that local time, which in a repeated hour may be the
// other pass's.
TLocalDateTime NowWithOffset();
// Installs `clock` as the source of Now(); an empty function restores the
// wall clock.
void SetDateTimeClock(std::function<TDateTime()> clock);

// The monotonic clock of deadlines and elapsed times.
std::chrono::steady_clock::time_point MonotonicNow();
// Installs `clock` as the source of MonotonicNow(); empty restores the steady
// clock.
void SetMonotonicClock(std::function<std::chrono::steady_clock::time_point()> clock);

// "HH:MM:SS", 24-hour, with leading zeros.
std::string FormatLongTime(TDateTime value);
// "DD-MM-YYYY".
std::string FormatShortDate(TDateTime value);
// "YYYY-MM-DDTHH:MM:SS.mmm", local time without a zone.
std::string FormatIso8601(TDateTime value);
// "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM", the local time with its offset from UTC.
std::string FormatIso8601(const TLocalDateTime& value);

// Seconds between two date-times (b - a), by multiplying with 24, 60 and 60.
double SecondsBetween(TDateTime a, TDateTime b);

}  // namespace tq4
