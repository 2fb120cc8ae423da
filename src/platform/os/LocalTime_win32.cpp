// Local time on Windows: the C runtime's localtime_s and gmtime_s, which fill the
// caller's structure (localtime's shared one is not safe with two threads).
#include "platform/LocalTime.h"

namespace tq4 {

void LocalTimeOf(std::time_t t, std::tm& out) {
  if (localtime_s(&out, &t) != 0) {
    gmtime_s(&out, &t);
  }
}

}  // namespace tq4
