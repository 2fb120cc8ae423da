// Where the settings live on Windows: always beside the program, the portable
// convention of programs unpacked from a zip. A folder that cannot be written
// shows at the first save as "Unable to write to ...".
#include "app/SettingsLocation.h"

namespace tq4 {

SettingsLocation LocateSettings(const std::string& exePath, const SettingsEnvironment& /*env*/) {
  SettingsLocation where;
  where.SettingsFile = ProgramFolder(exePath) + "tq4_cfg.ini";
  return where;
}

void MakeSettingsFolders(const SettingsLocation& /*where*/) {}

std::string FileOwnerName(const std::string& /*path*/) { return {}; }

}  // namespace tq4
