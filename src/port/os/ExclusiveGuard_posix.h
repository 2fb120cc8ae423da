// The exclusive flag (TIOCEXCL) of a pseudo-terminal, which outlives a process that
// dies holding it: the test for a pseudo-terminal, and the helper process that clears
// the flag should this process end without doing so. Part of the POSIX backend of the
// serial-device layer (SerialDevice_posix.cpp).
#pragma once

#include <sys/types.h>

namespace tq4::os {

// A pseudo-terminal (UNIX98 slave) lives on while its other side is open, and its
// exclusive flag with it: a process killed while it held the flag would lock every
// later open out (all but root's). A real serial device drops the flag at its last
// close.
bool IsPseudoTerminal(dev_t rdev);

// A helper process that clears the exclusive flag of a pseudo-terminal when this
// process ends without clearing it (SIGKILL, a crash): it holds a copy of the
// terminal's descriptor and the read end of a pipe whose write end only this process
// has, and wakes at end of file, which comes when this process ends. A port that
// closes in order stops it first (SIGKILL), so it never clears a flag set later by
// another program. It runs under the name "tq4-excl-guard". A helper that was
// killed on its own is noticed (Ended) and started again by the port, so that only
// the two killed together (which no helper can outlive) leave the flag set; then
// root's next open clears it. Where the helper shares this process's memory (see
// ExclusiveGuard_posix.cpp), the out-of-memory killer ends the two together, and so
// does a crash that dumps core on a kernel older than 5.16.
class ExclusiveGuard {
 public:
  ExclusiveGuard() = default;
  ExclusiveGuard(const ExclusiveGuard&) = delete;
  ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;
  ~ExclusiveGuard() { Stop(); }

  void Start(int tty);

  // Ends the helper without letting it touch the flag.
  void Stop();

  // True once when a started helper has ended by itself (killed): it is reaped
  // and guards nothing any more.
  bool Ended();

  pid_t Pid() const { return pid_; }

 private:
  void Reaped();  // forgets a helper that has been waited for

  pid_t pid_ = 0;
  int pipe_ = -1;
  void* stack_ = nullptr;  // the helper's stack, where it shares this process's memory
};

}  // namespace tq4::os
