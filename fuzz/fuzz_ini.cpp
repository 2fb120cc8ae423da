// Random file contents through the settings: the ini text must come back byte
// for byte when nothing is changed (a byte-order mark included); load, save,
// load again must give the same settings (the interval compared in its
// written form, which keeps 15 digits), and a second save must leave the file
// as the first one wrote it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/IniFile.h"
#include "app/rcfile.h"

namespace {

// In memory where there is a tmpfs: every save flushes to disk, which would
// otherwise bound the rate of runs.
std::string ScratchFile() {
  char shm[] = "/dev/shm/tq4_fuzz_ini_XXXXXX";
  char tmp[] = "/tmp/tq4_fuzz_ini_XXXXXX";
  char* tmpl = ::access("/dev/shm", W_OK) == 0 ? shm : tmp;
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  static std::string dir;
  dir = tmpl;
  std::atexit([] { std::filesystem::remove_all(dir); });
  return dir + "/tq4_cfg.ini";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = ScratchFile();
  using tq4::AppConfig;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (tq4::IniFile(input).Text() != input) std::abort();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  tq4::SettingsPath = path;
  AppConfig = tq4::TAppConfig{};
  tq4::LoadSettings();
  const tq4::TAppConfig first = AppConfig;
  tq4::SaveSettings();
  std::string saved;
  if (tq4::ReadWholeFile(path, saved) != tq4::FileRead::Ok) std::abort();

  // Start from values that differ in every field, so a key the save left out shows.
  // The window's place and the Counters window's folder are written only
  // when there is one, so they differ only then.
  std::optional<tq4::TAppConfig::TWindowKeys> otherPlace;
  if (first.Window)
    otherPlace = tq4::TAppConfig::TWindowKeys{-7, -7, -7, -7, !first.Window->Maximized};
  std::optional<std::string> otherFolder;
  if (first.CountersFolder) otherFolder = "?";
  AppConfig = tq4::TAppConfig{"?", 1,   1,   1,    "?",   "?",        "?",
                              "?", "?", "?", true, 12345, otherPlace, otherFolder};
  tq4::LoadSettings();
  tq4::TAppConfig second = AppConfig;
  if (tq4::FormatInterval(second.Interval) != tq4::FormatInterval(first.Interval)) std::abort();
  second.Interval = first.Interval;
  if (!(second == first)) std::abort();

  tq4::SaveSettings();
  std::string again;
  if (tq4::ReadWholeFile(path, again) != tq4::FileRead::Ok || again != saved) std::abort();
  return 0;
}
