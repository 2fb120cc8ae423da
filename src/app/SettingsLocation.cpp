// The parts of the settings location that are the same on every system.
#include "app/SettingsLocation.h"

#include <cstdlib>

#include "platform/os/FileSystem.h"

namespace tq4 {

std::string ProgramFolder(const std::string& exePath) {
  // The file layer names the directory separators of the system: "/" here, and
  // "\\" as well on Windows. A backslash in a POSIX path is part of a name.
  // NOLINTNEXTLINE(performance-faster-string-find): two separators on Windows
  const std::size_t sep = exePath.find_last_of(os::PathSeparators());
  return sep == std::string::npos ? std::string() : exePath.substr(0, sep + 1);
}

SettingsEnvironment SettingsEnvironment::FromProcess() {
  // Read once at start-up, before any other thread exists.
  auto var = [](const char* name) {
    const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    return v == nullptr ? std::string() : std::string(v);
  };
  return {var("XDG_CONFIG_HOME"), var("XDG_DATA_HOME"), var("HOME")};
}

SettingsLocation LocateSettings(const std::string& exePath) {
  return LocateSettings(exePath, SettingsEnvironment::FromProcess());
}

}  // namespace tq4
