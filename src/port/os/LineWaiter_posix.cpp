// The wait for modem-line changes (see LineWaiter_posix.h).
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <asm/termbits.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "port/os/LineWaiter_posix.h"

namespace tq4::os {
namespace {

// Signal that ends a helper thread's TIOCMIWAIT; its handler does nothing.
int LineWaitSignal() { return SIGRTMIN + 4; }
// Whether the signal is ours to use; a program that has its own use for it keeps it,
// and the modem lines are then polled.
bool InstallLineWaitSignal() {
  static const bool installed = [] {
    struct sigaction current {};
    if (::sigaction(LineWaitSignal(), nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        (current.sa_flags & SA_SIGINFO) == 0) {
      struct sigaction act {};
      act.sa_handler = [](int) {};
      ::sigemptyset(&act.sa_mask);
      act.sa_flags = 0;  // no SA_RESTART: the ioctl returns EINTR
      return ::sigaction(LineWaitSignal(), &act, nullptr) == 0;
    }
    return false;
  }();
  return installed;
}

}  // namespace

LineWaiter::LineWaiter() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

LineWaiter::~LineWaiter() {
  Stop();
  if (fd_ >= 0) ::close(fd_);
}

void LineWaiter::Start(int tty) {
  if (fd_ < 0 || !InstallLineWaitSignal()) {
    return;
  }
  stop_.store(false);
  active_.store(true);
  thread_ = std::thread([this, tty] {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, LineWaitSignal());
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    const std::uint64_t one = 1;
    while (!stop_.load()) {
      if (::ioctl(tty, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD) == 0) {
        (void)!::write(fd_, &one, sizeof one);
      } else if (errno != EINTR) {
        break;  // not supported here, or the device went away
      }
    }
    active_.store(false);
    (void)!::write(fd_, &one, sizeof one);  // the poll takes over at once
  });
}

void LineWaiter::Stop() {
  if (!thread_.joinable()) {
    return;
  }
  stop_.store(true);
  // The signal may come just before the ioctl starts; it is sent again until the
  // thread has ended.
  while (active_.load()) {
    (void)::pthread_kill(thread_.native_handle(), LineWaitSignal());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  thread_.join();
  std::uint64_t value = 0;
  (void)!::read(fd_, &value, sizeof value);
}

}  // namespace tq4::os
