// The helper that clears a pseudo-terminal's exclusive flag (see ExclusiveGuard_posix.h).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asm/termbits.h>

#include <cerrno>

#include "port/os/ExclusiveGuard_posix.h"

namespace tq4::os {

bool IsPseudoTerminal(dev_t rdev) { return major(rdev) >= 136 && major(rdev) <= 143; }

void ExclusiveGuard::Start(int tty) {
  Stop();
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    return;
  }
  // Signals stay blocked in the helper, so no handler of this program runs there,
  // and a Ctrl+C to the process group does not end it before this process.
  sigset_t all;
  sigset_t before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls here: other threads of the parent do not exist.
    // A name of its own, so that ps and top tell it from the program it guards.
    (void)::prctl(PR_SET_NAME, "tq4-excl-guard", 0, 0, 0);
    const int a = tty < p[0] ? tty : p[0];
    const int b = tty < p[0] ? p[0] : tty;
    if (a > 0) (void)::close_range(0, static_cast<unsigned>(a - 1), 0);
    if (b > a + 1)
      (void)::close_range(static_cast<unsigned>(a + 1), static_cast<unsigned>(b - 1), 0);
    (void)::close_range(static_cast<unsigned>(b + 1), ~0U, 0);
    char c = 0;
    ssize_t n = 0;
    do {
      n = ::read(p[0], &c, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      (void)::ioctl(tty, TIOCNXCL);
    }
    ::close(tty);  // held no longer than needed: a holder to others' checks
    ::_exit(0);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(p[0]);
  if (child < 0) {
    ::close(p[1]);
    return;
  }
  pid_ = child;
  pipe_ = p[1];
}

bool ExclusiveGuard::Ended() {
  if (pid_ <= 0) {
    return false;
  }
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) {
    return false;
  }
  ::close(pipe_);
  pid_ = 0;
  pipe_ = -1;
  return true;
}

void ExclusiveGuard::Stop() {
  if (pid_ <= 0) {
    return;
  }
  (void)::kill(pid_, SIGKILL);
  (void)::waitpid(pid_, nullptr, 0);
  ::close(pipe_);
  pid_ = 0;
  pipe_ = -1;
}

}  // namespace tq4::os
