// Where the settings live on Linux and other POSIX systems: beside the program
// when it can be written there, else in the user's XDG folders.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/SettingsLocation.h"

namespace tq4 {

namespace {

constexpr const char* kFileName = "tq4_cfg.ini";
constexpr const char* kAppFolder = "tq4-cfg-lite";
constexpr const char* kLogName = "tq9_Data.log";

// Whether this process may write `path`, a file or a folder. access() alone
// says yes to root for everything, so a path whose owner has no write bit, or
// that sits on a file system mounted read-only, counts as read-only as well.
bool PathWritable(const std::string& path, bool folder) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (folder != S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & S_IWUSR) == 0) return false;
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return false;
  return ::access(path.c_str(), folder ? W_OK | X_OK : W_OK) == 0;
}

// Whether `folder` belongs to the system's installed software: /usr and the
// top-level program and library folders, which the package manager owns (and
// /usr/local, its counterpart for software installed by hand). A program
// there keeps no settings beside itself, even when it may write there (as
// root may): its folder is shared by every user and every package.
bool SystemFolder(const std::string& folder) {
  char real[PATH_MAX];
  const std::string path = ::realpath(folder.c_str(), real) != nullptr ? real : folder;
  for (const char* top : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
    const std::size_t n = std::strlen(top);
    if (path.compare(0, n, top) == 0 && (path.size() == n || path[n] == '/')) return true;
  }
  return false;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// An XDG base folder: the variable when it holds an absolute path (the XDG
// rules say to ignore a relative one), else the fallback under the home folder.
std::string BaseFolder(const std::string& variable, const std::string& home, const char* fallback) {
  if (!variable.empty() && variable[0] == '/') return variable;
  if (home.empty()) return {};
  return home + (home.back() == '/' ? "" : "/") + fallback;
}

std::string HomeFolder(const SettingsEnvironment& env) {
  if (!env.Home.empty()) return env.Home;
  // No HOME: the user database's entry for this user, read once at start-up.
  const struct passwd* pw = ::getpwuid(::getuid());  // NOLINT(concurrency-mt-unsafe)
  return pw != nullptr && pw->pw_dir != nullptr ? std::string(pw->pw_dir) : std::string();
}

// mkdir -p with mode 0700 for the folders it makes; stops at the first
// folder that cannot be made.
void MakeFolder(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (::mkdir(path.substr(0, i).c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

SettingsLocation LocateSettings(const std::string& exePath, const SettingsEnvironment& env) {
  SettingsLocation where;
  const std::string folder = ProgramFolder(exePath);
  where.SettingsFile = folder + kFileName;
  const std::string folderPath = folder.empty() ? std::string(".") : folder;
  if (!SystemFolder(folderPath) &&
      (PathWritable(folderPath, true) ||
       (Exists(where.SettingsFile) && PathWritable(where.SettingsFile, false)))) {
    return where;
  }
  const std::string home = HomeFolder(env);
  const std::string config = BaseFolder(env.XdgConfigHome, home, ".config");
  const std::string data = BaseFolder(env.XdgDataHome, home, ".local/share");
  // Without a home folder there is nowhere else to go: stay beside the program,
  // where the first save reports that the file cannot be written.
  if (config.empty() || data.empty()) return where;
  where.BesideProgram = false;
  where.ConfigFolder = config + "/" + kAppFolder;
  where.DataFolder = data + "/" + kAppFolder;
  where.SettingsFile = where.ConfigFolder + "/" + kFileName;
  where.DefaultLogFile = where.DataFolder + "/" + kLogName;
  return where;
}

void MakeSettingsFolders(const SettingsLocation& where) {
  for (const std::string* folder : {&where.ConfigFolder, &where.DataFolder}) {
    if (!folder->empty()) MakeFolder(*folder);
  }
}

std::string FileOwnerName(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  const struct passwd* pw = ::getpwuid(st.st_uid);  // NOLINT(concurrency-mt-unsafe)
  return pw != nullptr && pw->pw_name != nullptr ? std::string(pw->pw_name)
                                                 : "uid " + std::to_string(st.st_uid);
}

}  // namespace tq4
