// Local time on POSIX: the thread-safe localtime_r and gmtime_r.
#include "platform/LocalTime.h"

namespace tq4 {

void LocalTimeOf(std::time_t t, std::tm& out) {
  if (localtime_r(&t, &out) == nullptr) {
    gmtime_r(&t, &out);
  }
}

}  // namespace tq4
