// Date-time values as days since 1899-12-30 in local time, the two clocks the
// program reads, and the fixed text forms of dates and times.
#include "platform/DateTime.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

#include "platform/LocalTime.h"

namespace tq4 {

namespace {

constexpr long long kMsPerDay = 86'400'000LL;
// Days from 1899-12-30 to 1970-01-01.
constexpr long long kUnixEpochDays = 25'569;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// civil-date algorithm).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil.
void CivilFromDays(long long z, int& year, int& month, int& day) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2 ? 1 : 0));
  month = static_cast<int>(m);
  day = static_cast<int>(d);
}

// The installed clocks; empty means the system's own. Tests swap them while
// the program's threads may read them, hence the lock.
std::mutex g_clockMutex;
std::function<TDateTime()> g_dateTimeClock;
std::function<std::chrono::steady_clock::time_point()> g_monotonicClock;

}  // namespace

TDateTime EncodeDateTime(const TDateTimeParts& p) {
  const long long days =
      DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) +
      kUnixEpochDays;
  const long long ms = ((p.hour * 60LL + p.minute) * 60LL + p.second) * 1000LL + p.msec;
  return static_cast<double>(days) + static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  // Whole milliseconds since the epoch, so that 10:15:29.9996 shows as 10:15:30.
  const auto total = static_cast<long long>(std::llround(value * static_cast<double>(kMsPerDay)));
  long long days = total / kMsPerDay;
  long long ms = total % kMsPerDay;
  if (ms < 0) {
    ms += kMsPerDay;
    --days;
  }
  TDateTimeParts p;
  CivilFromDays(days - kUnixEpochDays, p.year, p.month, p.day);
  p.msec = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.second = static_cast<int>(ms % 60);
  ms /= 60;
  p.minute = static_cast<int>(ms % 60);
  p.hour = static_cast<int>(ms / 60);
  return p;
}

TDateTime DateTimeFromSystem(std::chrono::system_clock::time_point tp) {
  return LocalDateTimeFromSystem(tp).value;
}

TLocalDateTime LocalDateTimeFromSystem(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(tp);
  const auto micros = duration_cast<microseconds>(tp - secs).count();
  const std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  long offset = 0;
  LocalTimeOf(t, tm, offset);
  TLocalDateTime local;
  local.value = EncodeDateTime(PartsOf(tm)) + static_cast<double>(micros) / (kMsPerDay * 1000.0);
  local.utcOffsetMinutes = static_cast<int>(offset / 60);
  return local;
}

TDateTimeParts PartsOf(const std::tm& tm) {
  TDateTimeParts p;
  p.year = tm.tm_year + 1900;
  p.month = tm.tm_mon + 1;
  p.day = tm.tm_mday;
  p.hour = tm.tm_hour;
  p.minute = tm.tm_min;
  p.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  return p;
}

TDateTime Now() { return NowWithOffset().value; }

TLocalDateTime NowWithOffset() {
  std::function<TDateTime()> clock;
  {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    clock = g_dateTimeClock;
  }
  if (!clock) {
    return LocalDateTimeFromSystem(std::chrono::system_clock::now());
  }
  // A test clock: the offset the zone's rules give for that local time.
  TLocalDateTime local;
  local.value = clock();
  const TDateTimeParts p = DecodeDateTime(local.value);
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t != static_cast<std::time_t>(-1)) {
    long offset = 0;
    LocalTimeOf(t, tm, offset);
    local.utcOffsetMinutes = static_cast<int>(offset / 60);
  }
  return local;
}

void SetDateTimeClock(std::function<TDateTime()> clock) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_dateTimeClock = std::move(clock);
}

std::chrono::steady_clock::time_point MonotonicNow() {
  {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    if (g_monotonicClock) {
      return g_monotonicClock();
    }
  }
  return std::chrono::steady_clock::now();
}

void SetMonotonicClock(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_monotonicClock = std::move(clock);
}

std::string FormatLongTime(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
  return buf;
}

std::string FormatShortDate(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", p.day, p.month, p.year);
  return buf;
}

std::string FormatIso8601(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.msec);
  return buf;
}

std::string FormatIso8601(const TLocalDateTime& value) {
  const int minutes = value.utcOffsetMinutes;
  const int magnitude = minutes < 0 ? -minutes : minutes;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", minutes < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return FormatIso8601(value.value) + buf;
}

double SecondsBetween(TDateTime a, TDateTime b) { return (b - a) * 24 * 60 * 60; }

}  // namespace tq4
