// Where the settings live: beside the program when it can write there, else in
// the user's XDG folders. Permission checks let root write anything, so the
// cases make folders and files read-only by their mode bits, and one case runs
// as an unprivileged user.
#include "app/SettingsLocation.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "../ScopedEnv.h"
#include "app/rcfile.h"

namespace tq4 {
namespace {

namespace fs = std::filesystem;

class Location : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tq4_loc_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Open to other users, for the case that runs as one.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    program_ = root_ + "/program";
    fs::create_directory(program_);
  }
  void TearDown() override {
    ::chmod(program_.c_str(), 0755);
    fs::remove_all(root_);
  }
  // The program folder with mode `folderMode`, and the settings file in it
  // with `fileMode` (0: no file).
  void Prepare(mode_t folderMode, mode_t fileMode) const {
    if (fileMode != 0) {
      std::ofstream(program_ + "/tq4_cfg.ini") << "[LINK]\nComPort=COM7\n";
      ASSERT_EQ(::chmod((program_ + "/tq4_cfg.ini").c_str(), fileMode), 0);
    }
    ASSERT_EQ(::chmod(program_.c_str(), folderMode), 0);
  }
  std::string root_;
  std::string program_;
};

TEST_F(Location, BesideTheProgramOnlyWhenItCanBeWrittenThere) {
  struct Case {
    const char* name;
    mode_t folder;
    mode_t file;  // 0: no settings file yet
    bool beside;
  };
  const Case cases[] = {
      {"writable folder, no file", 0755, 0, true},
      {"writable folder, writable file", 0755, 0644, true},
      {"writable folder, read-only file (replaced through the folder)", 0755, 0444, true},
      {"read-only folder, no file", 0555, 0, false},
      {"read-only folder, writable file", 0555, 0644, true},
      {"read-only folder, read-only file", 0555, 0444, false},
  };
  const std::string home = root_ + "/home";
  struct Env {
    const char* name;
    SettingsEnvironment env;
    std::string config;
    std::string data;
  };
  const Env envs[] = {
      {"XDG unset", {"", "", home}, home + "/.config", home + "/.local/share"},
      {"XDG set", {root_ + "/cfg", root_ + "/data", home}, root_ + "/cfg", root_ + "/data"},
      {"HOME ends in /", {"", "", home + "/"}, home + "/.config", home + "/.local/share"},
      // The XDG rules have relative paths ignored.
      {"XDG relative", {"cfg", "data", home}, home + "/.config", home + "/.local/share"},
  };
  for (const Case& c : cases) {
    for (const Env& e : envs) {
      SCOPED_TRACE(std::string(c.name) + "; " + e.name);
      fs::remove(program_ + "/tq4_cfg.ini");
      ::chmod(program_.c_str(), 0755);
      Prepare(c.folder, c.file);
      const SettingsLocation where = LocateSettings(program_ + "/tq4_cfg", e.env);
      EXPECT_EQ(where.BesideProgram, c.beside);
      if (c.beside) {
        EXPECT_EQ(where.SettingsFile, program_ + "/tq4_cfg.ini");
        EXPECT_EQ(where.DefaultLogFile, "");
        EXPECT_EQ(where.ConfigFolder, "");
      } else {
        EXPECT_EQ(where.SettingsFile, e.config + "/tq4-cfg-lite/tq4_cfg.ini");
        EXPECT_EQ(where.ConfigFolder, e.config + "/tq4-cfg-lite");
        EXPECT_EQ(where.DataFolder, e.data + "/tq4-cfg-lite");
        EXPECT_EQ(where.DefaultLogFile, e.data + "/tq4-cfg-lite/tq9_Data.log");
      }
      EXPECT_FALSE(fs::exists(home)) << "locating must create nothing";
    }
  }
}

TEST_F(Location, ProgramFolderOfPaths) {
  EXPECT_EQ(ProgramFolder("/usr/bin/tq4_cfg"), "/usr/bin/");
  EXPECT_EQ(ProgramFolder("tq4_cfg"), "");
  EXPECT_EQ(ProgramFolder("/tq4_cfg"), "/");
}

using test::ScopedEnv;

// The installed program's first start: the settings and an empty data folder
// appear in the user's folders, the log defaults to the data folder, and
// nothing is written beside the program. A stored LogFile wins over that
// default at the next start.
TEST_F(Location, InstalledProgramKeepsItsSettingsInTheUsersFolders) {
  Prepare(0555, 0);
  const ScopedEnv config("XDG_CONFIG_HOME", root_ + "/cfg");
  const ScopedEnv data("XDG_DATA_HOME", root_ + "/data");
  AppConfig = TAppConfig{};
  ASSERT_NO_THROW(InitSettings(program_ + "/tq4_cfg"));
  const std::string file = root_ + "/cfg/tq4-cfg-lite/tq4_cfg.ini";
  EXPECT_EQ(SettingsPath, file);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(program_ + "/tq4_cfg.ini"));
  EXPECT_TRUE(fs::is_directory(root_ + "/data/tq4-cfg-lite"));
  EXPECT_EQ(AppConfig.LogFile, root_ + "/data/tq4-cfg-lite/tq9_Data.log");
  EXPECT_EQ(fs::status(root_ + "/cfg/tq4-cfg-lite").permissions() & fs::perms::all,
            fs::perms::owner_all);

  { std::ofstream(file) << "[LOG]\nLogFile=/var/log/tq4.log\n"; }
  AppConfig = TAppConfig{};
  ASSERT_NO_THROW(InitSettings(program_ + "/tq4_cfg"));
  EXPECT_EQ(AppConfig.LogFile, "/var/log/tq4.log");
  AppConfig = TAppConfig{};
}

// A folder owned by root with the usual rwxr-xr-x, like /usr/bin: root could
// write it, an ordinary user cannot, so for the user the settings move to the
// XDG folder. Run in a child that switches to the user "nobody".
TEST_F(Location, UnprivilegedUserOfARootFolderGoesToItsOwnFolders) {
  Prepare(0755, 0);
  const SettingsEnvironment env{"", "", root_ + "/home"};
  const std::string exe = program_ + "/tq4_cfg";
  if (::geteuid() != 0) {
    // Already unprivileged: a folder owned by someone else stands in.
    const SettingsLocation where = LocateSettings("/tq4_cfg", env);
    EXPECT_FALSE(where.BesideProgram) << "/ is writable for this user";
    return;
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      const std::string why = std::strerror(errno);  // NOLINT(concurrency-mt-unsafe)
      (void)!::write(fds[1], why.data(), why.size());
      ::_exit(77);
    }
    const SettingsLocation where = LocateSettings(exe, env);
    const std::string out = where.SettingsFile;
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(where.BesideProgram ? 1 : 0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "cannot switch to the user nobody (" << out << "); the mode-bit cases stand";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "settings stayed beside the program: " << out;
  EXPECT_EQ(out, root_ + "/home/.config/tq4-cfg-lite/tq4_cfg.ini");
  // Root itself may write there, so for root they stay beside the program.
  EXPECT_TRUE(LocateSettings(exe, env).BesideProgram);
}

// The installed program run as root: /usr/bin and the other folders of the
// system's software are never the settings' place, although root may write
// there (locating writes nothing, so the real folders are safe to name).
TEST_F(Location, SystemFoldersAreNotTheSettingsPlaceEvenForRoot) {
  const SettingsEnvironment env{"", "", root_ + "/home"};
  for (const char* exe : {"/usr/bin/tq4_cfg", "/usr/local/bin/tq4_cfg", "/bin/tq4_cfg",
                          "/usr/lib/tq4-cfg-lite/tq4_cfg", "/sbin/tq4_cfg"}) {
    SCOPED_TRACE(exe);
    const SettingsLocation where = LocateSettings(exe, env);
    EXPECT_FALSE(where.BesideProgram);
    EXPECT_EQ(where.SettingsFile, root_ + "/home/.config/tq4-cfg-lite/tq4_cfg.ini");
  }
  // A folder of one's own, writable, still keeps them beside the program.
  Prepare(0755, 0);
  EXPECT_TRUE(LocateSettings(program_ + "/tq4_cfg", env).BesideProgram);
}

}  // namespace
}  // namespace tq4
