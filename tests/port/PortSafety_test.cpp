// The port keeps away from what the user did not choose and never waits past a bound:
// names that are not serial ports, exclusive use (UUCP lock files, other processes
// holding the device), stale input, bounded bursts, and an event thread that the
// port gave up on while a handler slept.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "../ScopedEnv.h"
#include "PtyPair.h"
#include "port/Port_new.h"

namespace tq4 {
namespace {

namespace fs = std::filesystem;
using test::PtyPair;
using test::WaitUntil;
using ::testing::HasSubstr;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A directory of its own under the test temp dir, removed afterwards.
class TempDir {
 public:
  explicit TempDir(const std::string& tag)
      : path_(fs::path(::testing::TempDir()) / (tag + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

using test::ScopedEnv;

// Each test gets its own lock directory, so no test writes to /run/lock.
class PortSafety : public ::testing::Test {
 protected:
  TempDir locks_{"tq4_locks_"};
  ScopedEnv lockEnv_{"TQ4_LOCK_DIR", locks_.Path().string()};
};

// The name the lock of a pseudo-terminal gets: LCK..pts_N.
std::string LockFileOf(const std::string& ptyPath) {
  std::string rel = ptyPath.substr(5);  // below /dev/
  std::replace(rel.begin(), rel.end(), '/', '_');
  return "LCK.." + rel;
}

std::string PidText(long pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

// A process id that has just ended.
long DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(PortSafety, NamesThatAreNotSerialPortsAreRefusedBeforeAnyWrite) {
  TempDir dir("tq4_notserial_");
  const fs::path file = dir.Path() / "somefile";
  const std::string content = "precious contents of a file, not for a request frame\n";
  std::ofstream(file, std::ios::binary) << content;
  const fs::path fifo = dir.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::vector<std::string> names = {file.string(), fifo.string(), dir.Path().string(),
                                    "/dev/null",   "/dev/zero",   "/dev/urandom"};
  // A block device, where the system has one; only looked at, never opened.
  for (const char* disk : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1"}) {
    struct stat st {};
    if (::stat(disk, &st) == 0 && S_ISBLK(st.st_mode)) {
      names.emplace_back(disk);
      break;
    }
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TPort port;
    TPortLink link;
    link.SetPort(&port);
    bool opened = false;
    link.OnOpen = [&](TPort&) { opened = true; };
    port.Settings().SetPortName(name);
    port.Open();
    EXPECT_FALSE(port.Active());
    EXPECT_FALSE(opened);
    EXPECT_EQ(port.LastOpenError().Errno, ENOTTY);
    EXPECT_EQ(port.LastOpenError().Message, name + " is not a serial port");
    port.SendData("/FFFE80!7D\r\n");  // a closed port writes nothing
  }
  EXPECT_EQ(Slurp(file), content);
}

TEST_F(PortSafety, BytesQueuedBeforeOpenAreDiscarded) {
  PtyPair pty;
  pty.Write("/FE010A00!XX\r\n");  // a late answer, waiting in the terminal's queue
  ASSERT_TRUE(pty.WaitQueued(14));
  TPort port;
  std::mutex mutex;
  std::string got;
  port.OnReceiveData = [&](const std::string& d) {
    std::lock_guard<std::mutex> lock(mutex);
    got += d;
  };
  port.Settings().SetPortName(pty.Path());
  port.Open();
  ASSERT_TRUE(port.Active());
  pty.Write("new");
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return got.size() >= 3;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(got, "new");
}

TEST_F(PortSafety, PurgeInputDropsWhatTheThreadHasNotReadYet) {
  PtyPair pty;
  TPort port;
  std::mutex mutex;
  std::string got;
  std::atomic<bool> release{false};
  std::atomic<bool> holding{false};
  port.OnReceiveData = [&](const std::string& d) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      got += d;
    }
    if (d == "A") {
      holding = true;  // the thread is kept here while stale bytes queue up
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  port.Settings().SetPortName(pty.Path());
  port.Open();
  pty.Write("A");
  ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
  pty.Write("STALE");
  ASSERT_TRUE(pty.WaitQueued(5));
  port.PurgeInput();
  release = true;
  pty.Write("B");
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return got.find('B') != std::string::npos;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(got, "AB");
}

TEST_F(PortSafety, UucpLockIsTakenHonouredAndStaleOnesReplaced) {
  PtyPair pty;
  const fs::path lock = locks_.Path() / LockFileOf(pty.Path());

  // Ours while open: the process id as ten right-aligned digits and a newline.
  {
    TPort port;
    port.Settings().SetPortName(pty.Path());
    port.Open();
    ASSERT_TRUE(port.Active());
    EXPECT_EQ(Slurp(lock), PidText(::getpid()));
    port.Close();
    EXPECT_FALSE(fs::exists(lock));
  }

  struct Case {
    const char* what;
    std::string content;
    bool opens;
    std::string reason;
  };
  const long live = ::getppid();
  const long dead = DeadPid();
  // A process id one of whose bytes is a newline's (0x0A), that no process has.
  std::int32_t deadWithNewline = 0x0A0A;
  while (::kill(deadWithNewline, 0) == 0 || errno != ESRCH) deadWithNewline += 0x100;
  const Case cases[] = {
      {"dead process, binary form with a newline byte",
       std::string(reinterpret_cast<const char*>(&deadWithNewline), 4), true, ""},
      {"live process", PidText(live), false, "locked by process " + std::to_string(live)},
      {"live process, binary form", std::string(reinterpret_cast<const char*>(&live), 4), false,
       "locked by process " + std::to_string(live)},
      {"dead process", PidText(dead), true, ""},
      {"no process", "garbage\n", false, "names no process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(lock, std::ios::binary | std::ios::trunc) << c.content;
    TPort port;
    port.Settings().SetPortName(pty.Path());
    port.Open();
    EXPECT_EQ(port.Active(), c.opens);
    if (c.opens) {
      EXPECT_EQ(Slurp(lock), PidText(::getpid()));  // the stale lock became ours
      port.Close();
      EXPECT_FALSE(fs::exists(lock));
    } else {
      EXPECT_EQ(port.LastOpenError().Errno, EBUSY);
      EXPECT_THAT(port.LastOpenError().Message, HasSubstr(c.reason));
      EXPECT_THAT(port.LastOpenError().Message, HasSubstr(lock.string()));
      EXPECT_EQ(Slurp(lock), c.content);  // someone else's lock is left alone
    }
    fs::remove(lock);
  }
}

// A lock file that names no process (empty, or garbled) cannot belong to a holder
// of the device: once it is older than a writer needs to fill it in, it is stale
// and replaced. A fresh one may be half-written and is honoured (case above).
TEST_F(PortSafety, LocksThatNameNoProcessAreStaleOnceOld) {
  PtyPair pty;
  const fs::path lock = locks_.Path() / LockFileOf(pty.Path());
  for (const char* content : {"", "garbage\n", "         0\n", "  -17\n"}) {
    SCOPED_TRACE(std::string("lock holds \"") + content + "\"");
    std::ofstream(lock, std::ios::binary | std::ios::trunc) << content;
    const timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), old, 0), 0);
    TPort port;
    port.Settings().SetPortName(pty.Path());
    port.Open();
    ASSERT_TRUE(port.Active()) << port.LastOpenError().Message;
    EXPECT_EQ(Slurp(lock), PidText(::getpid()));
    port.Close();
    EXPECT_FALSE(fs::exists(lock));
  }
}

// The port is opened for exclusive use (TIOCEXCL): a later open is refused to
// everyone but root. Shown by an unprivileged child, since root passes.
TEST_F(PortSafety, LaterOpensOfAnOpenPortAreRefused) {
  PtyPair pty;
  ASSERT_EQ(::chmod(pty.Path().c_str(), 0666), 0);  // so that only the flag stands in the way
  TPort port;
  port.Settings().SetPortName(pty.Path());
  port.Open();
  ASSERT_TRUE(port.Active()) << port.LastOpenError().Message;
  int exclusive = 0;
  ASSERT_EQ(::ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);

  const auto openAsNobody = [&pty] {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        ::_exit(200);
      }
      const int fd = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  if (::geteuid() != 0) {
    GTEST_SKIP() << "not root: cannot switch to an unprivileged user (the flag is checked above)";
  }
  const int refused = openAsNobody();
  if (refused == 200) {
    GTEST_SKIP() << "cannot switch to the user nobody here (the flag is checked above)";
  }
  EXPECT_EQ(refused, EBUSY);
  port.Close();
  EXPECT_EQ(openAsNobody(), 0) << "closing must give the device back";
}

// Runs `body` in a child process as the user nobody (65534); its exit status, 77 when
// the switch is not possible here.
int AsNobody(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(77);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ExclusiveFlag(int fd) {
  int on = 0;
  return ::ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
}

// A process that holds the terminal open with its exclusive flag set, until killed.
pid_t HoldExclusive(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    (void)::ioctl(fd, TIOCEXCL);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char c = 0;
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  ::close(ready[1]);
  return child;
}

// Root may open a terminal despite its exclusive flag. A flag that a living process
// holds is kept, and the terminal refused; a flag left by a process killed with
// SIGKILL guards nothing, and is cleared.
TEST_F(PortSafety, ExclusiveFlagIsHonouredWhileItsHolderLivesAndClearedAfter) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "not root: the unprivileged case is the next test";
  }
  PtyPair pty;
  const pid_t holder = HoldExclusive(pty.Path());
  ASSERT_GT(holder, 0);
  TPort port;
  port.Settings().SetPortName(pty.Path());
  port.Open();
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.LastOpenError().Errno, EBUSY) << port.LastOpenError().Message;
  EXPECT_TRUE(ExclusiveFlag(pty.Slave())) << "the other program's flag was cleared";
  EXPECT_FALSE(fs::exists(locks_.Path() / LockFileOf(pty.Path())));

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_TRUE(ExclusiveFlag(pty.Slave())) << "the flag outlives its holder on a pseudo-terminal";
  port.Open();
  EXPECT_TRUE(port.Active()) << port.LastOpenError().Message;
  port.Close();
  EXPECT_FALSE(ExclusiveFlag(pty.Slave()));
}

// As an ordinary user, who cannot open the terminal while the flag is set: a program
// of ours killed with SIGKILL while it holds the terminal does not lock it out.
TEST_F(PortSafety, PortOfAProgramKilledWithSigkillOpensAgainForAnOrdinaryUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to switch to the user nobody";
  }
  PtyPair pty;
  ASSERT_EQ(::chmod(locks_.Path().c_str(), 01777), 0);  // as /run/lock
  ASSERT_EQ(::chmod(pty.Path().c_str(), 0666), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t victim = ::fork();
  ASSERT_GE(victim, 0);
  if (victim == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      (void)!::write(ready[1], "s", 1);
      ::_exit(77);
    }
    TPort port;
    port.Settings().SetPortName(pty.Path());
    port.Open();
    (void)!::write(ready[1], port.Active() ? "o" : "f", 1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  if (c == 's') {
    ::waitpid(victim, nullptr, 0);
    GTEST_SKIP() << "cannot switch to the user nobody (65534)";
  }
  ASSERT_EQ(c, 'o') << "the first program did not open the port";
  ASSERT_TRUE(ExclusiveFlag(pty.Slave()));
  // While it lives, the next program is refused and told by whom.
  EXPECT_EQ(AsNobody([&] {
              TPort port;
              port.Settings().SetPortName(pty.Path());
              port.Open();
              return port.Active() ? 0 : port.LastOpenError().Errno;
            }),
            EBUSY);
  ::kill(victim, SIGKILL);
  ::waitpid(victim, nullptr, 0);
  EXPECT_TRUE(WaitUntil([&] { return !ExclusiveFlag(pty.Slave()); }, std::chrono::seconds(5)))
      << "the flag of the killed program stays set";
  // The stale lock file of the killed program is taken over as before. The helper
  // that cleared the flag ends a moment later, and holds the terminal until then.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return AsNobody([&] {
                 TPort port;
                 port.Settings().SetPortName(pty.Path());
                 port.Open();
                 return port.Active() ? 0 : 1;
               }) == 0;
      },
      std::chrono::seconds(5)));
}

// Anyone may write the lock directory: a folder, a FIFO or a symbolic link planted at
// the lock path is nobody's lock. It is never opened in a way that could wait (a FIFO
// without a writer), never followed, and passed over as where no lock can be written;
// the planted thing stays as it was.
TEST_F(PortSafety, SomethingOtherThanAFilePlantedAtTheLockPathIsPassedOver) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  const fs::path target = locks_.Path() / "elsewhere";
  std::ofstream(target) << "     99999\n";
  const Case cases[] = {
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
      {"link to a lock of a live process",
       [&](const fs::path& p) {
         std::ofstream(target, std::ios::trunc) << PidText(::getppid());
         fs::create_symlink(target, p);
       }},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("/nonexistent/x", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyPair pty;
    const fs::path lock = locks_.Path() / LockFileOf(pty.Path());
    c.plant(lock);
    const auto type = fs::symlink_status(lock).type();
    TPort port;
    port.Settings().SetPortName(pty.Path());
    port.Open();  // returns: the test would hang here on a blocking open
    EXPECT_TRUE(port.Active()) << port.LastOpenError().Message;
    port.Close();
    EXPECT_EQ(fs::symlink_status(lock).type(), type) << "the planted thing was changed";
    fs::remove(lock);
  }
}

// A stale lock left by another user (root's program killed while it had the
// terminal) cannot be removed from the shared sticky lock directory by an
// ordinary user; pseudo-terminal numbers are handed out again, so it would
// otherwise lock that user out of every later terminal of the same number.
TEST_F(PortSafety, StaleLockThatTheUserMayNotRemoveDoesNotLockThePort) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to leave a lock that an ordinary user may not remove";
  }
  PtyPair pty;
  ASSERT_EQ(::chmod(locks_.Path().c_str(), 01777), 0);  // as /run/lock
  ASSERT_EQ(::chmod(pty.Path().c_str(), 0666), 0);      // the user may open the terminal
  const fs::path lock = locks_.Path() / LockFileOf(pty.Path());
  const std::string stale = PidText(DeadPid());
  std::ofstream(lock, std::ios::binary) << stale;

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(77);
    }
    int failed = 0;
    {
      TPort port;
      port.Settings().SetPortName(pty.Path());
      port.Open();
      if (!port.Active()) {
        const std::string why = port.LastOpenError().Message;
        (void)!::write(fds[1], why.data(), why.size());
        failed = 1;
      }
    }
    ::_exit(failed);
  }
  ::close(fds[1]);
  std::string why;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    why.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "cannot switch to the user nobody (65534)";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the port did not open as an ordinary user: " << why;
  EXPECT_EQ(Slurp(lock), stale);  // not the user's to remove, and left alone
}

// Another user's live process cannot be signalled by an ordinary user, which
// tells that it lives all the same: its lock is honoured, and left alone.
TEST_F(PortSafety, LockOfAnotherUsersLiveProcessIsHonouredByAnOrdinaryUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to hold a lock as a user other than nobody";
  }
  PtyPair pty;
  ASSERT_EQ(::chmod(locks_.Path().c_str(), 01777), 0);  // as /run/lock
  ASSERT_EQ(::chmod(pty.Path().c_str(), 0666), 0);      // the user may open the terminal
  const fs::path lock = locks_.Path() / LockFileOf(pty.Path());
  const std::string held = PidText(::getpid());  // this process, root's, lives
  std::ofstream(lock, std::ios::binary) << held;
  const std::string reason = "locked by process " + std::to_string(::getpid());
  const int refused = AsNobody([&] {
    TPort port;
    port.Settings().SetPortName(pty.Path());
    port.Open();
    if (port.Active()) return 1;
    return port.LastOpenError().Errno == EBUSY &&
                   port.LastOpenError().Message.find(reason) != std::string::npos
               ? 0
               : 2;
  });
  if (refused == 77) {
    GTEST_SKIP() << "cannot switch to the user nobody (65534)";
  }
  EXPECT_EQ(refused, 0) << "1: the port opened; 2: refused for another reason than " << reason;
  EXPECT_EQ(Slurp(lock), held);
}

TEST_F(PortSafety, DeviceThatAnotherProcessHoldsOpenIsRefused) {
  PtyPair pty;
  TempDir proc("tq4_proc_");
  // Another process (4242, "cat") with the terminal open on descriptor 5, and one
  // that only has an O_PATH descriptor of it, which does not open the device.
  fs::create_directories(proc.Path() / "4242" / "fd");
  fs::create_symlink(pty.Path(), proc.Path() / "4242" / "fd" / "5");
  fs::create_symlink("/bin/cat", proc.Path() / "4242" / "exe");
  std::ofstream(proc.Path() / "4242" / "comm") << "cat\n";
  fs::create_directories(proc.Path() / "4343" / "fd");
  fs::create_symlink("/bin/cat", proc.Path() / "4343" / "exe");
  fs::create_directories(proc.Path() / "4343" / "fdinfo");
  fs::create_symlink(pty.Path(), proc.Path() / "4343" / "fd" / "3");
  std::ofstream(proc.Path() / "4343" / "fdinfo" / "3") << "pos:\t0\nflags:\t012100000\n";
  // This process's own descriptors do not count (the test holds the terminal too).
  fs::create_directories(proc.Path() / std::to_string(::getpid()) / "fd");
  fs::create_symlink(pty.Path(), proc.Path() / std::to_string(::getpid()) / "fd" / "7");

  const ScopedEnv procEnv("TQ4_PROC_ROOT", proc.Path().string());
  TPort port;
  port.Settings().SetPortName(pty.Path());
  port.Open();
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.LastOpenError().Errno, EBUSY);
  EXPECT_EQ(port.LastOpenError().Message, pty.Path() + " is open in cat (process 4242)");
  EXPECT_FALSE(fs::exists(locks_.Path() / LockFileOf(pty.Path())));  // no lock left behind

  fs::remove_all(proc.Path() / "4242");
  port.Open();
  EXPECT_TRUE(port.Active());
}

TEST_F(PortSafety, BurstsFromAFastSourceStayWithinTheBound) {
  PtyPair pty;
  TPort port;
  std::mutex mutex;
  std::size_t total = 0;
  std::size_t largest = 0;
  port.OnReceiveData = [&](const std::string& d) {
    std::lock_guard<std::mutex> lock(mutex);
    total += d.size();
    largest = std::max(largest, d.size());
  };
  port.Settings().SetPortName(pty.Path());
  port.Open();
  ASSERT_TRUE(port.Active());
  const std::string block(64 * 1024, 'x');
  constexpr std::size_t kBlocks = 16;
  std::thread source([&] {
    for (std::size_t i = 0; i < kBlocks; ++i) pty.Write(block);
  });
  source.join();
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return total >= kBlocks * block.size();
      },
      std::chrono::milliseconds(10000)));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(total, kBlocks * block.size());
  EXPECT_LE(largest, kBurstLimit);
}

// A receive handler that sleeps past the port's patience: the port gives up on its
// thread and is destroyed, and the thread, when the handler returns, must touch
// nothing of it (an ASan build reports any use after free), nor read from a
// descriptor that the system has given to someone else meanwhile.
TEST_F(PortSafety, AbandonedThreadNeverTouchesThePortAgain) {
  auto pty = std::make_unique<PtyPair>();
  auto port = std::make_unique<TPort>();
  TPortLink link;  // outlives the port, detached from it by the port's destructor
  link.SetPort(port.get());
  std::atomic<int> linkCalls{0};
  link.OnReceiveData = [&](const std::string&) { ++linkCalls; };
  auto handlerDone = std::make_shared<std::atomic<bool>>(false);
  auto handlerStarted = std::make_shared<std::atomic<bool>>(false);
  port->OnReceiveData = [handlerDone, handlerStarted](const std::string&) {
    handlerStarted->store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    handlerDone->store(true);
  };
  port->Settings().SetPortName(pty->Path());
  port->Open();
  ASSERT_TRUE(port->Active());
  pty->Write("x");
  ASSERT_TRUE(WaitUntil([&] { return handlerStarted->load(); }));  // the handler sleeps
  port.reset();  // gives up on the thread after about 3.6 s, then frees the port

  // The descriptors the port had are free now; a new terminal may get them.
  PtyPair reused;
  reused.Write("mine");
  ASSERT_TRUE(WaitUntil([&] { return handlerDone->load(); }, std::chrono::milliseconds(5000)));
  // The thread unwinds: a use of the port or of its old descriptors would come
  // now, so the test looks a while later.
  std::this_thread::sleep_for(test::Scaled(std::chrono::milliseconds(200)));
  EXPECT_EQ(linkCalls.load(), 0);
  char buf[16] = {};
  const int flags = ::fcntl(reused.Slave(), F_GETFL);
  ::fcntl(reused.Slave(), F_SETFL, flags | O_NONBLOCK);
  EXPECT_EQ(::read(reused.Slave(), buf, sizeof buf), 4) << "someone else read our bytes";
}

}  // namespace
}  // namespace tq4
