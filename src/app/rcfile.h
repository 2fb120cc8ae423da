// The settings file "tq4_cfg.ini" beside the executable and the settings
// record AppConfig it fills. The file is read at start and written back whole
// after every change made in the window; callers change AppConfig's fields and
// then call SaveSettings.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/IniFile.h"

namespace tq4 {

// The persisted settings; the member names are the keys of the file.
struct TAppConfig {
  // [LINK]
  std::string ComPort = "COM1";
  std::int32_t BaudRate = 4800;
  std::uint8_t AdapterAddr = 0xFF;
  std::uint8_t ComputerAddr = 0xFE;
  // [Calculation], read and written back only
  std::string Expr1 = "(X1 * 5000) /0xFFFF";
  std::string Expr2 = "(X2 * 5000) /0xFFFF";
  std::string Expr3 = "(X3 * 5000) /0xFFFF";
  std::string Expr4 = "(X4 * 5000) /0xFFFF";
  std::string Expr5 = "(X5 * 5000) /0xFFFF";
  // [LOG]
  std::string LogFile = "e:\\tq9_Data.log";
  bool EnableLog = false;
  // [Request], seconds
  long double Interval = 2.0L;
  // [Window], the main window's outer frame when not maximised, and whether
  // it is maximised. Only the window keeps it, so a file holds the section
  // only once a window has closed.
  struct TWindowKeys {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    bool Maximized = false;
    bool operator==(const TWindowKeys&) const = default;
  };
  std::optional<TWindowKeys> Window;
  // [Counters] HistoryFolder, the folder of tq4-monitor's day files that the
  // Counters window offers first. The window keeps the folder of the day
  // file it last opened, so a file holds the section only once one was
  // opened (or the key was written by hand).
  std::optional<std::string> CountersFolder;

  bool operator==(const TAppConfig&) const = default;
};

extern TAppConfig AppConfig;
// Full path of the settings file, set by InitSettings.
extern std::string SettingsPath;

// A settings file that could not be written.
class SettingsError : public std::runtime_error {
 public:
  explicit SettingsError(const std::string& path);
  // "Unable to write to PATH: DETAIL".
  SettingsError(const std::string& path, const std::string& detail);
};

// Sets SettingsPath to "tq4_cfg.ini" beside `exePath`, or in the user's
// folders when the program cannot write there (LocateSettings), then loads and
// saves the settings, which completes a missing or partial file with the
// current values. Throws SettingsError when the file cannot be written.
void InitSettings(const std::string& exePath);

// Reads every key into AppConfig. Never fails: a missing file, key or
// unreadable value leaves the field as it is. Only a regular file is read
// (see ReadWholeFile); a FIFO, a device or an oversized file reads as an
// unreadable one, without waiting. A leading UTF-8 byte-order mark is skipped.
// Returns how the file was read, for a caller that must not go on with the
// defaults when a file it was given cannot be read.
FileRead LoadSettings();

// Writes every key of AppConfig into the file, keeping all its other lines.
// The file is replaced as a whole, so on failure (SettingsError) it holds
// its old contents. A file its owner may not write (read-only) is never
// replaced: that is a failure too.
void SaveSettings();

// Interval's text in the file: 15 significant digits, "." as the point, no
// trailing zeros, exponent form ("1E20", "2.5E-6") at 1E15 and above and below
// 0.00001.
std::string FormatInterval(long double value);

// The interval edit's text for `value`: "%3.1f " (one decimal and a blank
// after it), always with "." and in full extended precision, so that any
// value the file holds (1E400 included) reads back as the same number.
std::string IntervalEditText(long double value);

}  // namespace tq4
