// The wait for changes of a serial device's modem lines (CTS, DSR, ring, carrier) on a
// helper thread, so that an idle port costs no processor time. Part of the POSIX
// backend of the serial-device layer (SerialDevice_posix.cpp).
#pragma once

#include <atomic>
#include <thread>

namespace tq4::os {

// A helper thread that sleeps in TIOCMIWAIT and signals Fd() (an eventfd) at each
// change of the modem lines. Drivers without TIOCMIWAIT (pseudo-terminals among them)
// answer at once with an error; the helper then ends, signals Fd() once more and
// Active() turns false, so the caller's 100 ms poll takes over. Stop ends the wait
// with a signal.
class LineWaiter {
 public:
  LineWaiter();
  LineWaiter(const LineWaiter&) = delete;
  LineWaiter& operator=(const LineWaiter&) = delete;
  ~LineWaiter();

  // The descriptor that turns readable at a change; the caller reads it empty.
  int Fd() const { return fd_; }
  // Starts waiting on the terminal `tty`, where the signal that ends the wait can be
  // had (a program with its own use for it keeps it, and the lines are polled).
  void Start(int tty);
  void Stop();
  bool Active() const { return active_.load(); }

 private:
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> active_{false};
};

}  // namespace tq4::os
