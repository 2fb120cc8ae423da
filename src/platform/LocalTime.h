// Local broken-down time of a calendar time, the one call of the date-time code
// that each system spells differently (os/LocalTime_posix.cpp, os/LocalTime_win32.cpp).
#pragma once

#include <ctime>

namespace tq4 {

// Fills `out` with the local time of `t`; with UTC when `t` is out of the local
// zone's range, as the best left.
void LocalTimeOf(std::time_t t, std::tm& out);

}  // namespace tq4
