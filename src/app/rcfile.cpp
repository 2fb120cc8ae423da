// The settings file: where it is, how each value is read and written, and the
// whole-file save.
#include "app/rcfile.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "app/IniFile.h"
#include "app/SettingsLocation.h"
#include "codec/PR_ASCII.h"
#include "expr/GetExpr.h"
#include "platform/os/FileSystem.h"

namespace tq4 {

TAppConfig AppConfig;
std::string SettingsPath;

SettingsError::SettingsError(const std::string& path)
    : std::runtime_error("Unable to write to " + path) {}

SettingsError::SettingsError(const std::string& path, const std::string& detail)
    : std::runtime_error("Unable to write to " + path + ": " + detail) {}

namespace {

// An integer value: more than two characters beginning "0x" or "0X" are hex
// digits (up to 32 bits, taken as the bit pattern of a signed value);
// anything else is a decimal integer with an optional sign, in the signed
// 32-bit range. False when the text is not such an integer.
bool ParseInteger(const std::string& text, std::int32_t& result) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::uint64_t v = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
      const char c = text[i];
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return false;
      }
      v = v * 16 + static_cast<unsigned>(d);
      if (v > 0xFFFFFFFFU) return false;
    }
    result = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
  }
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max()) return false;
  result = static_cast<std::int32_t>(v);
  return true;
}

// Rounds to the nearest integer, halves to the even neighbour, whatever
// rounding mode the floating-point unit is in.
long double RoundHalfEven(long double x) {
  const long double down = std::floor(x);
  const long double diff = x - down;
  if (diff < 0.5L) return down;
  if (diff > 0.5L) return down + 1;
  return std::fmod(down, 2.0L) == 0 ? down : down + 1;
}

// An address byte: the scanned number, rounded, in the signed 32-bit range,
// reduced to its low 8 bits. A text that fails any step leaves `addr` alone.
void ReadAddress(const IniFile& ini, const char* key, std::uint8_t& addr) {
  std::string text;
  if (!ini.Read("LINK", key, text)) text = "0x" + HexByte(addr);
  const char* end = nullptr;
  long double value = 0;
  if (!ScanNumber(text.c_str(), end, value)) return;
  const long double r = RoundHalfEven(value);
  if (r < -2147483648.0L || r > 2147483647.0L) return;
  addr = static_cast<std::uint8_t>(static_cast<std::int64_t>(r) & 0xFF);
}

void ReadText(const IniFile& ini, const char* section, const char* key, std::string& field) {
  std::string text;
  if (ini.Read(section, key, text)) field = text;
}

// One key of the file with the text this program writes for it.
struct KeyText {
  const char* section;
  const char* key;
  std::string text;
};

// Every key of AppConfig in its file form, in the order of the file.
std::vector<KeyText> FileForm(const TAppConfig& c) {
  std::vector<KeyText> form = {
      {"LINK", "ComPort", c.ComPort},
      {"LINK", "BaudRate", std::to_string(c.BaudRate)},
      {"LINK", "AdapterAddr", "0x" + HexByte(c.AdapterAddr)},
      {"LINK", "ComputerAddr", "0x" + HexByte(c.ComputerAddr)},
      {"Calculation", "Expr1", c.Expr1},
      {"Calculation", "Expr2", c.Expr2},
      {"Calculation", "Expr3", c.Expr3},
      {"Calculation", "Expr4", c.Expr4},
      {"Calculation", "Expr5", c.Expr5},
      {"LOG", "LogFile", c.LogFile},
      {"LOG", "EnableLog", c.EnableLog ? "1" : "0"},
      {"Request", "Interval", FormatInterval(c.Interval)},
  };
  if (c.Window) {
    const TAppConfig::TWindowKeys& w = *c.Window;
    form.push_back({"Window", "Left", std::to_string(w.Left)});
    form.push_back({"Window", "Top", std::to_string(w.Top)});
    form.push_back({"Window", "Width", std::to_string(w.Width)});
    form.push_back({"Window", "Height", std::to_string(w.Height)});
    form.push_back({"Window", "Maximized", w.Maximized ? "1" : "0"});
  }
  if (c.CountersFolder) form.push_back({"Counters", "HistoryFolder", *c.CountersFolder});
  return form;
}

// What this program last saw of each key, at its last load or save of the
// file at `path`: the key's text in the file (present or not), and the text
// it would write for its own value then. Another program (a second window,
// a hand edit) may change the file in between; a save writes only the keys
// this program has changed since, and the keys that the file still holds as
// it did, so the other program's changes survive.
struct SeenKey {
  std::string section, key;
  bool present = false;
  std::string fileText;
  std::string ownText;
  // The file holds another program's value, which this one has kept.
  bool theirs = false;
};
struct SeenFile {
  std::string path;  // "" before the first load or save
  std::vector<SeenKey> keys;
};
SeenFile g_seen;

// What this program last saw of the key `section`/`key` of the file; none
// for a key it did not have then (a section it writes only once it has a
// value for it, as [Window]).
const SeenKey* Seen(const char* section, const char* key) {
  if (g_seen.path != SettingsPath) return nullptr;
  for (const SeenKey& k : g_seen.keys) {
    if (k.section == section && k.key == key) return &k;
  }
  return nullptr;
}

// Records what `ini` holds now for the keys of `form`.
void Remember(const IniFile& ini, const std::vector<KeyText>& form, std::vector<bool> theirs) {
  g_seen.path = SettingsPath;
  g_seen.keys.assign(form.size(), SeenKey{});
  theirs.resize(form.size(), false);
  for (std::size_t i = 0; i < form.size(); ++i) {
    SeenKey& k = g_seen.keys[i];
    k.section = form[i].section;
    k.key = form[i].key;
    k.present = ini.Read(form[i].section, form[i].key, k.fileText);
    k.ownText = form[i].text;
    k.theirs = theirs[i];
  }
}

// How long a save waits for another program's save to finish.
constexpr int kSaveLockTimeoutMs = 5000;

// The settings file's lock, held for the life of the object: one save at a
// time among all programs that share the file, from its re-read to its
// replacement. A lock file beside the file ("tq4_cfg.ini.lock"), since the
// file itself is replaced by every save; it is removed again as the save
// ends, so the folder holds it only while a save runs.
class SaveLock {
 public:
  explicit SaveLock(const std::string& path)
      : path_(path + ".lock"), lock_(os::Files().LockExclusive(path_, kSaveLockTimeoutMs)) {}
  ~SaveLock() {
    if (lock_ != os::kNoFile) os::Files().Unlock(lock_, path_);
  }
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  bool Held() const { return lock_ != os::kNoFile; }
  // Why a save could not go on: a lock file that is there (left by another
  // user, or held by a save that runs too long) is named with its owner.
  SettingsError Failure(const std::string& settings) const {
    const std::string owner = FileOwnerName(path_);
    if (owner.empty()) return SettingsError(settings);
    return SettingsError(settings, "its lock file " + path_ + " (owner " + owner +
                                       ") cannot be taken; remove it if no save is running");
  }

 private:
  std::string path_;
  os::FileHandle lock_;
};

}  // namespace

std::string FormatInterval(long double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";

  // 15 significant digits, correctly rounded, as d.dddddddddddddde[+-]x.
  // Only the digits and the exponent are taken from it, so whatever decimal
  // point the C locale has in force makes no difference.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14Le", value);
  std::string digits;
  int exponent = 0;
  bool negative = false;
  for (const char* p = buf; *p != '\0'; ++p) {
    if (*p == '-' && digits.empty()) {
      negative = true;
    } else if (*p >= '0' && *p <= '9') {
      digits += *p;
    } else if (*p == 'e' || *p == 'E') {
      exponent = static_cast<int>(std::strtol(p + 1, nullptr, 10));
      break;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // Built by appending only (gcc 12 warns falsely on "." + std::string).
  std::string out = negative ? "-" : "";
  if (exponent >= 15 || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) out.append(".").append(digits, 1);
    out.append("E").append(std::to_string(exponent));
  } else if (exponent < 0) {
    out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
  } else {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out.append(digits).append(whole - digits.size(), '0');
    } else {
      out.append(digits, 0, whole).append(".").append(digits, whole);
    }
  }
  return out;
}

std::string IntervalEditText(long double value) {
  // The widest finite extended value has 4933 digits before the point.
  std::string text(5000, '\0');
  const auto res =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 1);
  text.resize(res.ec == std::errc() ? static_cast<std::size_t>(res.ptr - text.data()) : 0);
  return text + " ";
}

void InitSettings(const std::string& exePath) {
  // Beside the program, or in the user's folders when it is installed where
  // it cannot write (see SettingsLocation.h).
  const SettingsLocation where = LocateSettings(exePath);
  SettingsPath = where.SettingsFile;
  MakeSettingsFolders(where);  // a folder that cannot be made shows at the save below
  if (!where.DefaultLogFile.empty()) AppConfig.LogFile = where.DefaultLogFile;
  LoadSettings();
  SaveSettings();
}

FileRead LoadSettings() {
  std::string text;
  // A missing or unreadable file reads as empty.
  const FileRead read = ReadWholeFile(SettingsPath, text);
  const IniFile ini(text);
  TAppConfig& c = AppConfig;

  ReadText(ini, "LINK", "ComPort", c.ComPort);
  std::string value;
  std::int32_t number = 0;
  if (ini.Read("LINK", "BaudRate", value) && ParseInteger(value, number)) c.BaudRate = number;
  ReadAddress(ini, "AdapterAddr", c.AdapterAddr);
  ReadAddress(ini, "ComputerAddr", c.ComputerAddr);
  ReadText(ini, "Calculation", "Expr1", c.Expr1);
  ReadText(ini, "Calculation", "Expr2", c.Expr2);
  ReadText(ini, "Calculation", "Expr3", c.Expr3);
  ReadText(ini, "Calculation", "Expr4", c.Expr4);
  ReadText(ini, "Calculation", "Expr5", c.Expr5);
  ReadText(ini, "LOG", "LogFile", c.LogFile);
  number = 0;
  if (!ini.Read("LOG", "EnableLog", value) || !ParseInteger(value, number)) number = 0;
  c.EnableLog = number == 1;
  if (!ini.Read("Request", "Interval", value)) value = FormatInterval(c.Interval);
  const char* end = nullptr;
  long double interval = 0;
  if (ScanNumber(value.c_str(), end, interval)) c.Interval = std::fabs(interval);
  if (ini.Read("Counters", "HistoryFolder", value) && !value.empty()) c.CountersFolder = value;
  // The window's place counts only whole: its four numbers all readable.
  TAppConfig::TWindowKeys w;
  if (ini.Read("Window", "Left", value) && ParseInteger(value, w.Left) &&
      ini.Read("Window", "Top", value) && ParseInteger(value, w.Top) &&
      ini.Read("Window", "Width", value) && ParseInteger(value, w.Width) &&
      ini.Read("Window", "Height", value) && ParseInteger(value, w.Height)) {
    number = 0;
    w.Maximized =
        ini.Read("Window", "Maximized", value) && ParseInteger(value, number) && number == 1;
    c.Window = w;
  }
  Remember(ini, FileForm(c), {});
  return read;
}

void SaveSettings() {
  // Under the lock, start from the file as it is now, so that comments, keys
  // of other names and other programs' changes survive; a file that exists
  // but cannot be read is not overwritten.
  const os::ReplaceTarget where = os::Files().Inspect(SettingsPath);
  if (where.kind == os::ReplaceTarget::Other ||
      (where.kind == os::ReplaceTarget::Regular && where.readOnly)) {
    throw SettingsError(SettingsPath);  // never replaced, so not worth the lock
  }
  const SaveLock lock(where.kind == os::ReplaceTarget::Failed ? SettingsPath : where.path);
  if (!lock.Held()) throw lock.Failure(SettingsPath);
  std::string text;
  if (ReadWholeFile(SettingsPath, text) == FileRead::Failed) throw SettingsError(SettingsPath);
  IniFile ini(text);
  const std::vector<KeyText> form = FileForm(AppConfig);
  std::vector<bool> theirs(form.size(), false);
  for (std::size_t i = 0; i < form.size(); ++i) {
    const KeyText& k = form[i];
    std::string now;
    const bool present = ini.Read(k.section, k.key, now);
    // Matched by name: a section that came or went since (this program's
    // [Window] once it has a place) leaves the other keys' rule as it was.
    if (const SeenKey* seen = Seen(k.section, k.key); seen != nullptr && present) {
      const SeenKey& before = *seen;
      const bool changedHere = k.text != before.ownText;
      const bool changedThere = !before.present || now != before.fileText;
      // Not changed here, and changed by another program (now or before):
      // its value stays.
      if (!changedHere && (changedThere || before.theirs)) {
        theirs[i] = true;
        continue;
      }
    }
    ini.Write(k.section, k.key, k.text);
  }
  if (!ReplaceFile(SettingsPath, ini.Text())) throw SettingsError(SettingsPath);
  Remember(ini, form, theirs);
}

}  // namespace tq4
