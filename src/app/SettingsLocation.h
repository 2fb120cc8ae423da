// Where the settings file and the default data log live.
//
// The settings file "tq4_cfg.ini" sits beside the program whenever it can be
// written there: the program's folder takes new files, or the file is already
// there and writable. That keeps a program unpacked into a folder of its own
// (and every build tree) portable. A program installed into a folder its user
// cannot write, such as /usr/bin, keeps its settings in the user's own
// configuration folder instead: $XDG_CONFIG_HOME/tq4-cfg-lite/tq4_cfg.ini
// (~/.config when XDG_CONFIG_HOME is not set), and its data log in
// $XDG_DATA_HOME/tq4-cfg-lite/ (~/.local/share). On Windows the settings
// always stay beside the program.
//
// One file per system holds the rule: SettingsLocation_posix.cpp and
// SettingsLocation_win32.cpp.
#pragma once

#include <string>

namespace tq4 {

// The environment the rule looks at; empty texts stand for unset variables.
struct SettingsEnvironment {
  std::string XdgConfigHome;
  std::string XdgDataHome;
  std::string Home;  // when empty, the user's home folder from the user database

  // The variables of the running process.
  static SettingsEnvironment FromProcess();
};

struct SettingsLocation {
  // Full path of the settings file.
  std::string SettingsFile;
  // True when the file is the one beside the program.
  bool BesideProgram = true;
  // When not beside the program: the data log file that replaces the stored
  // default "e:\tq9_Data.log", and the folders to create before the first
  // save (settings folder first). Empty when beside the program.
  std::string DefaultLogFile;
  std::string ConfigFolder;
  std::string DataFolder;
};

// The program's folder: `exePath` up to and including its last path separator
// ("" when it has none).
std::string ProgramFolder(const std::string& exePath);

// Decides where the settings of the program at `exePath` live. Looks at the
// file system only; creates nothing.
SettingsLocation LocateSettings(const std::string& exePath, const SettingsEnvironment& env);
SettingsLocation LocateSettings(const std::string& exePath);

// Creates the folders that `where` names, with their parents; new folders are
// for this user only. A folder that cannot be made is left to show at the
// first save ("Unable to write to ...") or the first data log line.
void MakeSettingsFolders(const SettingsLocation& where);

// The name of the user who owns the file at `path` (a link itself, not what
// it leads to); the user id when it has no name; "" when there is no such
// file, and on Windows.
std::string FileOwnerName(const std::string& path);

}  // namespace tq4
