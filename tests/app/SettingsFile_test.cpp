// The settings file against hostile surroundings: read-only files, stale
// temporary files, special and oversized files, and a byte-order mark.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include "../TestTime.h"
#include "TestFiles.h"
#include "app/IniFile.h"
#include "app/rcfile.h"

namespace tq4 {
namespace {

namespace fs = std::filesystem;
using testing_files::Slurp;

class SettingsFile : public testing_files::SettingsDir {
 protected:
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename());
    return names;
  }
};

TEST_F(SettingsFile, ReadOnlyFileIsNeverReplaced) {
  // Decided by the owner's write bit, so it holds for root as well.
  Put("[LINK]\nComPort=COM5\n");
  ASSERT_EQ(::chmod(SettingsPath.c_str(), 0444), 0);
  LoadSettings();
  EXPECT_EQ(AppConfig.ComPort, "COM5");  // reading is fine
  AppConfig.ComPort = "COM6";
  EXPECT_THROW(SaveSettings(), SettingsError);
  EXPECT_THROW(InitSettings(dir_ + "/prog"), SettingsError);
  EXPECT_EQ(Get(), "[LINK]\nComPort=COM5\n");
  struct stat st {};
  ASSERT_EQ(::stat(SettingsPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444U);
  EXPECT_EQ(Names(), std::set<std::string>{"tq4_cfg.ini"});

  // Group and others' bits play no part: the owner may write, so it is saved.
  ASSERT_EQ(::chmod(SettingsPath.c_str(), 0600), 0);
  AppConfig.ComPort = "COM6";
  EXPECT_NO_THROW(SaveSettings());
  EXPECT_NE(Get().find("ComPort=COM6"), std::string::npos);
}

TEST_F(SettingsFile, UnprivilegedUserCannotReplaceWhatItMayNotWrite) {
  // As "nobody" in a folder everyone may write to: a file of its own with the
  // write bit clear, and root's file it may only read. Renaming over either
  // would succeed; neither may be replaced.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "not running as root, so cannot switch to the user nobody";
  }
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const uid_t nobody = 65534;
  const std::string own = dir_ + "/own/tq4_cfg.ini";
  const std::string roots = dir_ + "/roots/tq4_cfg.ini";
  for (const std::string& sub : {dir_ + "/own", dir_ + "/roots"}) {
    fs::create_directory(sub);
    ASSERT_EQ(::chmod(sub.c_str(), 0777), 0);
  }
  std::ofstream(own, std::ios::binary) << "[LINK]\nComPort=COM5\n";
  std::ofstream(roots, std::ios::binary) << "[LINK]\nComPort=COM5\n";
  ASSERT_EQ(::chown(own.c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chmod(own.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(roots.c_str(), 0644), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(77);
    int failures = 0;
    for (const std::string& path : {own, roots}) {
      SettingsPath = path;
      AppConfig.ComPort = "COM9";
      try {
        SaveSettings();
        failures |= path == own ? 1 : 2;  // replaced without an error
      } catch (const SettingsError&) {
      }
    }
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot switch to the user nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: own read-only file replaced, 2: root's file replaced";
  EXPECT_EQ(Slurp(own), "[LINK]\nComPort=COM5\n");
  EXPECT_EQ(Slurp(roots), "[LINK]\nComPort=COM5\n");
  EXPECT_EQ(fs::status(roots).permissions(), static_cast<fs::perms>(0644));
}

TEST_F(SettingsFile, ALockFileLeftByAnotherUserIsNamedWithItsOwner) {
  // root left tq4_cfg.ini.lock behind (mode 0644); "nobody" may write the
  // settings file and the folder, but cannot take that lock.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "not running as root, so cannot switch to the user nobody";
  }
  const uid_t nobody = 65534;
  const std::string sub = dir_ + "/shared";
  fs::create_directory(sub);
  ASSERT_EQ(::chmod(sub.c_str(), 0777), 0);
  const std::string ini = sub + "/tq4_cfg.ini";
  std::ofstream(ini, std::ios::binary) << "[LINK]\nComPort=COM5\n";
  ASSERT_EQ(::chown(ini.c_str(), nobody, nobody), 0);
  std::ofstream(ini + ".lock") << "";
  ASSERT_EQ(::chmod((ini + ".lock").c_str(), 0644), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(77);
    SettingsPath = ini;
    AppConfig.ComPort = "COM9";
    try {
      SaveSettings();
      ::_exit(1);  // saved past a lock it could not take
    } catch (const SettingsError& e) {
      const std::string want =
          "Unable to write to " + ini + ": its lock file " + ini +
          ".lock (owner root) cannot be taken; remove it if no save is running";
      ::_exit(std::string(e.what()) == want ? 0 : 2);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot switch to the user nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: saved anyway, 2: the message does not name the lock";
  EXPECT_EQ(Slurp(ini), "[LINK]\nComPort=COM5\n");
}

// A process id that is certainly not running: a child that has been reaped.
long DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_F(SettingsFile, SaveRemovesTemporaryFilesOfGoneProcesses) {
  const std::string dead = std::to_string(DeadPid());
  const std::string self = std::to_string(::getpid());
  const std::set<std::string> kept = {
      "tq4_cfg.ini",
      "tq4_cfg.ini.1.0.tmp",             // process 1 runs
      "tq4_cfg.ini." + self + ".5.tmp",  // this process
      "other.ini." + dead + ".0.tmp",    // another file's
      "tq4_cfg.ini." + dead + ".x.tmp",
      "tq4_cfg.ini." + dead + ".tmp",
      "tq4_cfg.ini." + dead + ".0.tmp.keep",
      "tq4_cfg.ini.bak",
  };
  for (const std::string& name : kept) std::ofstream(dir_ + "/" + name) << "x";
  for (const std::string& name :
       {"tq4_cfg.ini." + dead + ".0.tmp", "tq4_cfg.ini." + dead + ".17.tmp"}) {
    std::ofstream(dir_ + "/" + name) << "half a sett";
  }
  SaveSettings();
  EXPECT_EQ(Names(), kept);
}

TEST_F(SettingsFile, SpecialFilesReadAsUnreadableWithoutWaiting) {
  // A link to an endless device, and a FIFO no one writes to.
  fs::create_symlink("/dev/zero", SettingsPath);
  AppConfig.ComPort = "COM3";
  LoadSettings();
  EXPECT_EQ(AppConfig.ComPort, "COM3");
  EXPECT_THROW(SaveSettings(), SettingsError);
  EXPECT_TRUE(fs::is_symlink(SettingsPath));
  fs::remove(SettingsPath);

  ASSERT_EQ(::mkfifo(SettingsPath.c_str(), 0644), 0);
  auto load = std::async(std::launch::async, [] {
    LoadSettings();
    std::string text;
    return ReadWholeFile(SettingsPath, text);
  });
  if (load.wait_for(test::Scaled(std::chrono::seconds(10))) != std::future_status::ready) {
    // Let the stuck open go on, so the test fails instead of hanging.
    const int fd = ::open(SettingsPath.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "reading a FIFO waited for a writer";
  }
  EXPECT_EQ(load.get(), FileRead::Failed);
  EXPECT_THROW(SaveSettings(), SettingsError);
  EXPECT_TRUE(fs::is_fifo(SettingsPath));
}

TEST_F(SettingsFile, OversizedFileReadsAsUnreadable) {
  Put("[LINK]\nComPort=COM5\n");
  fs::resize_file(SettingsPath, kMaxSettingsBytes + 1);  // sparse: no disk used
  LoadSettings();
  EXPECT_EQ(AppConfig.ComPort, "COM1");
  EXPECT_THROW(SaveSettings(), SettingsError);
  EXPECT_EQ(fs::file_size(SettingsPath), kMaxSettingsBytes + 1);

  fs::resize_file(SettingsPath, kMaxSettingsBytes);  // at the limit it is read
  LoadSettings();
  EXPECT_EQ(AppConfig.ComPort, "COM5");
}

TEST_F(SettingsFile, ByteOrderMarkIsSkippedAndKept) {
  const std::string bom = "\xEF\xBB\xBF";
  Put(bom + "[LINK]\r\nComPort=COM5\r\n");
  InitSettings(dir_ + "/prog");
  EXPECT_EQ(AppConfig.ComPort, "COM5");
  const std::string text = Get();
  EXPECT_EQ(text.rfind(bom + "[LINK]\r\nComPort=COM5\r\nBaudRate=4800\r\n", 0), 0U) << text;
  EXPECT_EQ(text.find("[LINK]", 4), std::string::npos) << "a second [LINK] was added";
  // A mark elsewhere is text like any other.
  Put("[LINK]\r\n" + bom + "ComPort=COM5\r\n");
  AppConfig = TAppConfig{};
  LoadSettings();
  EXPECT_EQ(AppConfig.ComPort, "COM1");
}

// POSIX only: the file's permission bits survive a save, a symbolic link
// stays a link and its target is replaced, and a backslash belongs to a name.
TEST_F(SettingsFile, SaveKeepsPermissionBitsAndFollowsSymlink) {
  const std::string real = dir_ + "/real.ini";
  ASSERT_TRUE(ReplaceFile(real, "old"));
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink(real, SettingsPath);
  ASSERT_TRUE(ReplaceFile(SettingsPath, "new"));
  EXPECT_TRUE(fs::is_symlink(SettingsPath));
  EXPECT_EQ(Slurp(real), "new");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640U);
}

TEST_F(SettingsFile, DirectoryEndsAtLastSlash) {
  // A backslash is part of a file name here, not a separator.
  InitSettings(dir_ + "/sub\\tq4.exe");
  EXPECT_EQ(SettingsPath, dir_ + "/tq4_cfg.ini");
  EXPECT_TRUE(fs::exists(SettingsPath));

  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  InitSettings("tq4.exe");
  fs::current_path(before);
  EXPECT_EQ(SettingsPath, "tq4_cfg.ini");
  EXPECT_TRUE(fs::exists(dir_ + "/tq4_cfg.ini"));
}

// Runs `save` in a child process, as another program sharing the file would,
// and waits for it; true when it saved without error.
template <typename F>
bool SaveInAnotherProcess(F save) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      save();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Two programs with the same settings file: each save writes the keys its
// program changed, and keeps what the other saved meanwhile. The byte-order
// mark, comments, other keys and the order of the lines stay.
TEST_F(SettingsFile, SavesOfTwoProgramsMergeKeyByKey) {
  const std::string bom = "\xEF\xBB\xBF";
  Put(bom +
      "; shared settings\r\n[LINK]\r\nComPort=COM1\r\nBaudRate=4800\r\nAdapterAddr=0xFF\r\n"
      "ComputerAddr=0xFE\r\nOwner=lab\r\n[Calculation]\r\nExpr1=a\r\nExpr2=b\r\nExpr3=c\r\n"
      "Expr4=d\r\nExpr5=e\r\n[LOG]\r\nLogFile=x.log\r\nEnableLog=0\r\n[Request]\r\n"
      "Interval=2\r\n");
  LoadSettings();                        // program A
  ASSERT_TRUE(SaveInAnotherProcess([] {  // program B: loads, sets the interval, saves
    LoadSettings();
    AppConfig.Interval = 30;
    SaveSettings();
  }));
  AppConfig.ComPort = "COM9";  // A changes the port
  SaveSettings();
  const std::string merged = Get();
  EXPECT_EQ(merged, bom +
                        "; shared settings\r\n[LINK]\r\nComPort=COM9\r\nBaudRate=4800\r\n"
                        "AdapterAddr=0xFF\r\nComputerAddr=0xFE\r\nOwner=lab\r\n[Calculation]\r\n"
                        "Expr1=a\r\nExpr2=b\r\nExpr3=c\r\nExpr4=d\r\nExpr5=e\r\n[LOG]\r\n"
                        "LogFile=x.log\r\nEnableLog=0\r\n[Request]\r\nInterval=30\r\n");
  // A saves again without touching the interval: B's value stays; once A's
  // user changes it, A's value is written.
  SaveSettings();
  EXPECT_NE(Get().find("Interval=30\r\n"), std::string::npos) << Get();
  AppConfig.Interval = 5;
  SaveSettings();
  EXPECT_NE(Get().find("Interval=5\r\n"), std::string::npos) << Get();
  // A key that both changed: the later save wins.
  ASSERT_TRUE(SaveInAnotherProcess([] {
    LoadSettings();
    AppConfig.ComPort = "COM4";
    AppConfig.BaudRate = 9600;
    SaveSettings();
  }));
  AppConfig.ComPort = "COM6";
  SaveSettings();
  EXPECT_NE(Get().find("ComPort=COM6\r\nBaudRate=9600\r\n"), std::string::npos) << Get();
}

// A section that a program writes only once it has a value ([Counters]
// HistoryFolder, kept when the Counters window opens a day file; [Window])
// comes with its first save, and the other keys still merge: the other
// program's interval stays. Read back, the folder is the one written.
TEST_F(SettingsFile, ASectionOneProgramAddsKeepsTheOthersChanges) {
  Put("[LINK]\nComPort=COM1\n[Request]\nInterval=2\n");
  LoadSettings();
  EXPECT_FALSE(AppConfig.CountersFolder);
  SaveSettings();
  EXPECT_EQ(Get().find("[Counters]"), std::string::npos) << Get();
  ASSERT_TRUE(SaveInAnotherProcess([] {
    LoadSettings();
    AppConfig.Interval = 30;
    SaveSettings();
  }));
  AppConfig.CountersFolder = "/var/lib/tq4 monitor";
  SaveSettings();
  EXPECT_NE(Get().find("Interval=30\n"), std::string::npos) << Get();
  EXPECT_NE(Get().find("[Counters]\nHistoryFolder=/var/lib/tq4 monitor\n"), std::string::npos)
      << Get();
  AppConfig = TAppConfig{};
  LoadSettings();
  EXPECT_EQ(AppConfig.CountersFolder, "/var/lib/tq4 monitor");
}

// One program's save alone still writes every key back in its own form and
// completes the file, as before: values the file holds unreadably are
// replaced by the ones in force.
TEST_F(SettingsFile, SaveOfOneProgramStillWritesEveryKey) {
  Put("[LINK]\nAdapterAddr=junk\n[Request]\nInterval=-3\n");
  InitSettings(dir_ + "/prog");
  const std::string text = Get();
  EXPECT_NE(text.find("AdapterAddr=0xFF\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Interval=3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Expr5=(X5 * 5000) /0xFFFF\n"), std::string::npos) << text;
}

// The re-read and the replacement of a save happen under a lock that other
// programs' saves take too (tq4_cfg.ini.lock beside the file): a save that
// starts while another program holds it waits, and then reads that program's
// file, instead of writing over it with what it read before.
TEST_F(SettingsFile, SaveWaitsForAnotherProgramsSaveAndReadsItsFile) {
  Put("[LINK]\nComPort=COM1\n[Request]\nInterval=2\n");
  LoadSettings();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Another program's save, slowed down: lock, wait, replace, unlock.
    const int lock = ::open((SettingsPath + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::usleep(300 * 1000);
    std::ofstream(SettingsPath + ".other", std::ios::binary)
        << "[LINK]\nComPort=COM1\n[Request]\nInterval=30\n";
    ::rename((SettingsPath + ".other").c_str(), SettingsPath.c_str());
    ::_exit(0);  // the lock goes with the process
  }
  char x = 0;
  ASSERT_EQ(::read(ready[0], &x, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  AppConfig.ComPort = "COM9";
  SaveSettings();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string text = Get();
  EXPECT_NE(text.find("ComPort=COM9\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Interval=30\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tq4
