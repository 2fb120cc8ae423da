// Local time on Windows: the C runtime's localtime_s and gmtime_s, which fill the
// caller's structure (localtime's shared one is not safe with two threads).
// The runtime's tm has no offset field; reading the local clock fields back as
// if they were UTC (_mkgmtime) and taking the instant itself away gives the
// offset of exactly the conversion that produced those fields.
#include <cstdlib>

#include "platform/LocalTime.h"

namespace tq4 {

void LocalTimeOf(std::time_t t, std::tm& out, long& utcOffsetSeconds) {
  if (localtime_s(&out, &t) == 0) {
    std::tm fields = out;  // _mkgmtime normalises its argument
    const std::time_t asUtc = _mkgmtime(&fields);
    utcOffsetSeconds = asUtc == static_cast<std::time_t>(-1) ? 0 : static_cast<long>(asUtc - t);
    return;
  }
  gmtime_s(&out, &t);
  utcOffsetSeconds = 0;
}

}  // namespace tq4
