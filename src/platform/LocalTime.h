// Local broken-down time of a calendar time, the one call of the date-time code
// that each system spells differently (os/LocalTime_posix.cpp, os/LocalTime_win32.cpp).
#pragma once

#include <ctime>

namespace tq4 {

// Fills `out` with the local time of `t` and `utcOffsetSeconds` with the local
// zone's offset from UTC at that instant (local minus UTC: +3600 for 01:00 ahead
// of UTC), both from the same conversion, so that in the hour a daylight-saving
// change repeats the offset belongs to the pass the clock fields show. With UTC
// and offset 0 when `t` is out of the local zone's range, as the best left.
void LocalTimeOf(std::time_t t, std::tm& out, long& utcOffsetSeconds);

}  // namespace tq4
