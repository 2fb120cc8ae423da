// Test helpers: a bare pseudo-terminal pair whose master side the test drives, and
// the wait-until loop of TestTime.h.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "../TestTime.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace tq4::test {

// A pseudo-terminal in raw mode. The test keeps a slave descriptor open too, so the
// terminal's settings can be read back and the terminal outlives the port's use.
class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
      throw std::runtime_error("cannot make a pseudo-terminal");
    }
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
  }
  ~PtyPair() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& Path() const { return path_; }
  int Slave() const { return slave_; }

  void Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
    }
  }
  // Reads what the port wrote, waiting up to Scaled(`ms`) for the first byte and
  // briefly for more.
  std::string Read(int ms = 1000) {
    std::string out;
    pollfd p{master_, POLLIN, 0};
    auto wait = static_cast<int>(Scaled(std::chrono::milliseconds(ms)).count());
    while (::poll(&p, 1, wait) > 0) {
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      wait = static_cast<int>(Scaled(std::chrono::milliseconds(50)).count());
    }
    return out;
  }
  // Waits until at least `count` bytes written to the master wait in the
  // terminal's input queue (the kernel moves them there a little after the
  // write); returns whether they did.
  bool WaitQueued(std::size_t count) {
    return WaitUntil([&] {
      int queued = 0;
      return ::ioctl(slave_, FIONREAD, &queued) == 0 && static_cast<std::size_t>(queued) >= count;
    });
  }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace tq4::test
