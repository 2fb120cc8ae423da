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
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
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

// A program that opened the device first with TIOCEXCL, whose descriptors /proc
// does not show (another user's, for an ordinary user): root could still open
// it, but the port sees the flag and leaves the device, and the flag, alone.
// Here the test's own descriptor, with an empty /proc, stands in for it.
TEST_F(PortSafety, DeviceInExclusiveUseIsRefusedAlsoToRoot) {
  PtyPair pty;
  TempDir proc("tq4_noproc_");
  const ScopedEnv procEnv("TQ4_PROC_ROOT", proc.Path().string());
  ASSERT_EQ(::ioctl(pty.Slave(), TIOCEXCL), 0);
  TPort port;
  port.Settings().SetPortName(pty.Path());
  port.Open();
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.LastOpenError().Errno, EBUSY) << port.LastOpenError().Message;
  int exclusive = 0;
  ASSERT_EQ(::ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "the other program's flag was cleared";
  EXPECT_FALSE(fs::exists(locks_.Path() / LockFileOf(pty.Path())));
  ASSERT_EQ(::ioctl(pty.Slave(), TIOCNXCL), 0);
  port.Open();
  EXPECT_TRUE(port.Active()) << port.LastOpenError().Message;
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

TEST_F(PortSafety, DeviceThatAnotherProcessHoldsOpenIsRefused) {
  PtyPair pty;
  TempDir proc("tq4_proc_");
  // Another process (4242, "cat") with the terminal open on descriptor 5, and one
  // that only has an O_PATH descriptor of it, which does not open the device.
  fs::create_directories(proc.Path() / "4242" / "fd");
  fs::create_symlink(pty.Path(), proc.Path() / "4242" / "fd" / "5");
  std::ofstream(proc.Path() / "4242" / "comm") << "cat\n";
  fs::create_directories(proc.Path() / "4343" / "fd");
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
