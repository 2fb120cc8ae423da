// The line's rate as the client set it. A pseudo-terminal has one set of
// settings, the slave's, which the master side reads too: the rate a client
// gave its port is what the simulated adapters hear the line at. The kernel's
// own terminal block (<asm/termbits.h>) carries any rate, standard or not, so
// this file keeps apart from <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <mutex>

#include "devsim/Simulator.h"

namespace tq4::devsim {

void Simulator::ReadLineRate() {
  termios2 tio{};
  int rate = 0;
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (master_ < 0 || ::ioctl(master_, TCGETS2, &tio) != 0) {
      return;
    }
    rate = static_cast<int>(tio.c_ospeed);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  lineRate_ = rate;
}

int Simulator::LineRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lineRate_;
}

int Simulator::PaceRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool rated =
      options_.baud > 0 || std::any_of(options_.others.begin(), options_.others.end(),
                                       [](const Adapter& a) { return a.baud > 0; });
  return rated ? lineRate_ : 0;
}

}  // namespace tq4::devsim
