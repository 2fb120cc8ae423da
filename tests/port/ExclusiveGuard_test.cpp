// The helper that clears a pseudo-terminal's exclusive flag should the program
// holding the port die: it runs under a name of its own, and one killed on its
// own is replaced, so that the flag still clears when the program dies later.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../ScopedEnv.h"
#include "../TestTime.h"
#include "port/Port_new.h"

namespace tq4 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The live (not yet ended) children of `parent` named tq4-excl-guard.
std::vector<pid_t> Guards(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // Read with plain calls: a process may end while it is read.
    char buf[512] = {};
    const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : ::read(fd, buf, sizeof buf - 1);
    if (fd >= 0) {
      ::close(fd);
    }
    const std::string stat(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    // pid (comm) state ppid ...
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) {
      continue;
    }
    const std::string comm = stat.substr(open + 1, close - open - 1);
    const char state = stat[close + 2];
    const long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    if (comm == "tq4-excl-guard" && ppid == parent && state != 'Z') {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

// Whether the terminal at `path` has its exclusive flag set, looked at through
// a descriptor held only meanwhile (root opens it despite the flag), so that
// the test itself is no holder the port would see.
bool ExclusiveFlag(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int on = 0;
  const bool set = fd >= 0 && ::ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
  if (fd >= 0) {
    ::close(fd);
  }
  return set;
}

// The master side of a pseudo-terminal, its slave open by no one.
class Master {
 public:
  Master() {
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (fd_ >= 0 && ::grantpt(fd_) == 0 && ::unlockpt(fd_) == 0 &&
        ::ptsname_r(fd_, name, sizeof name) == 0) {
      path_ = name;
    }
  }
  ~Master() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Master(const Master&) = delete;
  Master& operator=(const Master&) = delete;
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

TEST(ExclusiveGuard, AGuardKilledAloneIsReplacedAndTheFlagStillClearsWhenTheProgramDies) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "looking at the flag of a terminal in exclusive use needs root";
  }
  const fs::path locks =
      fs::temp_directory_path() / ("tq4_guard_locks_" + std::to_string(getpid()));
  fs::create_directories(locks);
  test::ScopedEnv lockEnv("TQ4_LOCK_DIR", locks.string());
  const Master pty;
  ASSERT_FALSE(pty.Path().empty());
  // The program: opens the port, then sends a byte for each byte it is told to.
  int ready[2];
  int command[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(command), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::close(ready[0]);
    ::close(command[1]);  // its read ends when the test goes, whichever way
    TPort port;
    port.Settings().SetPortName(pty.Path());
    port.Open();
    if (!port.Active()) {
      std::fprintf(stderr, "open: %s\n", port.LastOpenError().Message.c_str());
    }
    (void)!::write(ready[1], port.Active() ? "o" : "f", 1);
    char c = 0;
    while (::read(command[0], &c, 1) == 1) {
      port.SendData("x");
      (void)!::write(ready[1], "w", 1);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(command[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'o') << "the program did not open the port";
  ASSERT_TRUE(ExclusiveFlag(pty.Path()));
  std::vector<pid_t> guards;
  ASSERT_TRUE(test::WaitUntil([&] { return (guards = Guards(program)).size() == 1; }, 10s))
      << "no helper named tq4-excl-guard";
  const pid_t first = guards[0];

  // The guard alone is killed; the program's next write notices and starts another.
  ::kill(first, SIGKILL);
  ASSERT_TRUE(test::WaitUntil([&] { return Guards(program).empty(); }, 10s));
  ASSERT_EQ(::write(command[1], "w", 1), 1);
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        guards = Guards(program);
        return guards.size() == 1 && guards[0] != first;
      },
      10s))
      << "the killed guard was not replaced";

  // Now the program dies: the new guard clears the flag.
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  EXPECT_TRUE(test::WaitUntil([&] { return !ExclusiveFlag(pty.Path()); }, 10s))
      << "the flag stays set";
  for (const int fd : {ready[0], command[1]}) {
    ::close(fd);
  }
  fs::remove_all(locks);
}

}  // namespace
}  // namespace tq4
