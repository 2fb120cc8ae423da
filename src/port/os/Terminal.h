// Terminal helpers of the POSIX backend that other programs of the project share:
// putting a terminal in raw mode (the port and the simulator's pseudo-terminal), and
// finding another process that holds a terminal open (the port's check before it
// writes, and its benchmark). POSIX systems only; nothing here exists on Windows.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace tq4::os {

// Sets the terminal `fd` raw: no line editing, echo, signals or character translation,
// eight data bits without parity, reads return as soon as one byte is there. Rate and
// the rest of the framing are left as they are. Returns whether the terminal took it.
bool SetTerminalRaw(int fd);

// Another process that has the terminal with device number `rdev` open, found in the
// descriptor tables under `procRoot` (normally /proc): its process id, and its command
// name in `command`; 0 when none is seen. Our own process is passed over, and so is
// `alsoSkip` (when not 0), as are kernel threads and processes whose descriptors this
// user may not read. Descriptors opened with O_PATH do not open the device and do not
// count. The walk ends at the first holder.
long FindTerminalHolder(dev_t rdev, const std::string& procRoot, std::string& command,
                        pid_t alsoSkip = 0);

// The look of FindTerminalHolder, shared by threads: Look may run on any number of
// threads at once, each taking a few processes of the table at a time that no other
// takes, until none is left or a holder has been found. Holder gives the result once
// every Look has returned. A process that starts during the look may be seen or not.
class TerminalHolderSearch {
 public:
  TerminalHolderSearch(dev_t rdev, const std::string& procRoot, pid_t alsoSkip = 0);
  TerminalHolderSearch(const TerminalHolderSearch&) = delete;
  TerminalHolderSearch& operator=(const TerminalHolderSearch&) = delete;
  ~TerminalHolderSearch();

  // About how many processes the table holds, before any Look (one call).
  std::size_t Processes() const;
  void Look();
  long Holder(std::string& command) const;

 private:
  // The bytes of the table a thread takes at a time, about 40 processes: the fewer, the
  // sooner the last thread is done, but the more often the threads queue for the read.
  static constexpr std::size_t kChunk = 1024;

  dev_t rdev_;
  int proc_;  // the process table's folder, its read position shared by the threads
  long self_;
  pid_t skip_;
  bool kernelThreadsReadable_;
  std::atomic<long> found_{0};
};

}  // namespace tq4::os
