// Local time on POSIX: the thread-safe localtime_r and gmtime_r; the offset is
// the tm_gmtoff that localtime_r fills in with the clock fields.
#include "platform/LocalTime.h"

namespace tq4 {

void LocalTimeOf(std::time_t t, std::tm& out, long& utcOffsetSeconds) {
  if (localtime_r(&t, &out) != nullptr) {
    utcOffsetSeconds = out.tm_gmtoff;
    return;
  }
  gmtime_r(&t, &out);
  utcOffsetSeconds = 0;
}

}  // namespace tq4
