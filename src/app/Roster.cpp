// The roster of adapters seen (see Roster.h).
#include "app/Roster.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>

#include "app/IniFile.h"
#include "platform/os/FileSystem.h"

namespace tq4 {

namespace {

// How long a writer waits for another one to finish.
constexpr int kRosterLockTimeoutMs = 5000;

std::string SectionOf(const std::string& serial) { return "SN " + serial; }

// The roster's lock file beside it, held for the life of the object.
class RosterLock {
 public:
  explicit RosterLock(const std::string& path)
      : path_(path + ".lock"), lock_(os::Files().LockExclusive(path_, kRosterLockTimeoutMs)) {}
  ~RosterLock() {
    if (lock_ != os::kNoFile) os::Files().Unlock(lock_, path_);
  }
  RosterLock(const RosterLock&) = delete;
  RosterLock& operator=(const RosterLock&) = delete;
  bool Held() const { return lock_ != os::kNoFile; }

 private:
  std::string path_;
  os::FileHandle lock_;
};

// Changes the roster at `path` under its lock: the file as it is now is
// read, `change` edits it (returning "" or why it refuses), and the whole
// file is replaced in one step. Returns "" when written, else why not; the
// file is then as it was.
std::string ChangeRoster(const std::string& path,
                         const std::function<std::string(IniFile&)>& change) {
  const os::ReplaceTarget where = os::Files().Inspect(path);
  // Written through, a link another user planted would let them choose
  // which of our files the roster overwrites.
  if (where.foreignLink) {
    return "it is a link another user made";
  }
  if (where.kind == os::ReplaceTarget::Other) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) ? "it is a folder" : "it is not a regular file";
  }
  if (where.kind == os::ReplaceTarget::Regular && where.readOnly) {
    return "it is read-only";
  }
  const RosterLock lock(where.kind == os::ReplaceTarget::Failed ? path : where.path);
  if (!lock.Held()) {
    return "its lock cannot be taken";
  }
  std::string text;
  if (ReadWholeFile(path, text) == FileRead::Failed) {
    return "it cannot be read";
  }
  IniFile ini(text);
  if (std::string refused = change(ini); !refused.empty()) {
    return refused;
  }
  return ReplaceFile(path, ini.Text()) ? "" : "it cannot be written";
}

// A typed text as one ini value: line breaks become blanks, the blanks at
// its ends go (the ini reader would drop them).
std::string OneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string quoted = "\"";
  for (const char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

}  // namespace

std::string RosterSerial(std::uint16_t serial) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(serial));
  return buf;
}

std::string RosterPath(const std::string& settingsPath) {
  const std::filesystem::path settings(settingsPath);
  return (settings.parent_path() / "tq4_roster.ini").string();
}

std::string StablePortName(const std::string& port, const std::string& serialRoot) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path device = fs::canonical(port, ec);
  if (ec) {
    return "";
  }
  for (const char* kind : {"by-id", "by-path"}) {
    for (fs::directory_iterator it(fs::path(serialRoot) / kind, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code same;
      if (fs::canonical(it->path(), same) == device && !same) {
        return it->path().string();
      }
    }
    ec.clear();
  }
  return "";
}

std::string NoteInRoster(const std::string& path, const std::vector<RosterSighting>& seen,
                         const std::string& when, const std::string& serialRoot) {
  if (seen.empty()) {
    return "";
  }
  return ChangeRoster(path, [&](IniFile& ini) {
    for (const RosterSighting& s : seen) {
      const std::string serial = RosterSerial(s.serial);
      const std::string section = SectionOf(serial);
      std::string had;
      const bool known = ini.Read(section, "Serial", had);
      ini.Write(section, "Serial", serial);
      ini.Write(section, "Address", std::to_string(s.address));
      ini.Write(section, "Baud", std::to_string(s.baud));
      ini.Write(section, "Port", s.port);
      const std::string stable = StablePortName(s.port, serialRoot);
      if (!stable.empty()) {
        ini.Write(section, "PortName", stable);
      }
      if (!known || !ini.Read(section, "FirstSeen", had)) {
        ini.Write(section, "FirstSeen", when);
      }
      ini.Write(section, "LastSeen", when);
      if (s.status) {
        ini.Write(section, "Status", RosterSerial(*s.status));
      }
      if (s.replyMs) {
        ini.Write(section, "ReplyMs", std::to_string(*s.replyMs));
      }
      // What a person types: made empty once, never changed here.
      for (const char* key : {"Label", "Location", "Note"}) {
        if (!ini.Read(section, key, had)) {
          ini.Write(section, key, "");
        }
      }
    }
    return std::string();
  });
}

bool ReadRoster(const std::string& path, std::vector<RosterEntry>& entries) {
  entries.clear();
  std::string text;
  const FileRead read = ReadWholeFile(path, text);
  if (read == FileRead::Failed) {
    return false;
  }
  const IniFile ini(text);
  for (const std::string& section : ini.Sections()) {
    RosterEntry e;
    if (!ini.Read(section, "Serial", e.serial)) {
      continue;
    }
    const std::pair<const char*, std::string*> keys[] = {
        {"Address", &e.address},   {"Baud", &e.baud},           {"Port", &e.port},
        {"PortName", &e.portName}, {"FirstSeen", &e.firstSeen}, {"LastSeen", &e.lastSeen},
        {"Label", &e.label},       {"Location", &e.location},   {"Note", &e.note},
        {"Status", &e.status},     {"ReplyMs", &e.replyMs},     {"ReplacedBy", &e.replacedBy},
        {"Replaced", &e.replaced}, {"Replaces", &e.replaces}};
    for (const auto& [key, value] : keys) {
      (void)ini.Read(section, key, *value);
    }
    entries.push_back(std::move(e));
  }
  return true;
}

bool RosterOnPort(const RosterEntry& e, const std::string& port) {
  if (port.empty()) {
    return false;
  }
  if (e.port == port || (!e.portName.empty() && e.portName == port)) {
    return true;
  }
  // The same device under another name (a by-id link and its ttyUSB).
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path device = fs::canonical(port, ec);
  if (ec) {
    return false;
  }
  for (const std::string* name : {&e.port, &e.portName}) {
    std::error_code other;
    if (!name->empty() && fs::canonical(*name, other) == device && !other) {
      return true;
    }
  }
  return false;
}

std::optional<RosterEntry> FindReplacement(const std::vector<RosterEntry>& entries,
                                           const std::string& port, std::uint8_t address,
                                           std::uint16_t newSerial) {
  const std::string serial = RosterSerial(newSerial);
  const std::string at = std::to_string(address);
  const RosterEntry* old = nullptr;
  for (const RosterEntry& e : entries) {
    if (e.serial == serial || e.address != at || !e.replacedBy.empty() || !RosterOnPort(e, port)) {
      continue;
    }
    // ISO 8601 times of one writer sort as text; the last seen one wins.
    if (old == nullptr || e.lastSeen > old->lastSeen) {
      old = &e;
    }
  }
  if (old == nullptr) {
    return std::nullopt;
  }
  return *old;
}

std::string ReplacementQuestion(const RosterEntry& old, std::uint16_t newSerial) {
  const std::string label = old.label.empty() ? "" : " (" + old.label + ")";
  return "SN=" + RosterSerial(newSerial) + " answers at " + old.address + " on " + old.port +
         ", where SN=" + old.serial + label + " was: this replaces SN=" + old.serial + "?";
}

std::string CarryOver(const std::string& path, const std::string& oldSerial,
                      std::uint16_t newSerial, const std::string& when) {
  return ChangeRoster(path, [&](IniFile& ini) -> std::string {
    const std::string from = SectionOf(oldSerial);
    std::string had;
    if (!ini.Read(from, "Serial", had)) {
      return "SN " + oldSerial + " is not in the roster";
    }
    const std::string serial = RosterSerial(newSerial);
    const std::string to = SectionOf(serial);
    if (!ini.Read(to, "Serial", had)) {
      // Not seen yet: where the old one was, seen now.
      ini.Write(to, "Serial", serial);
      for (const char* key : {"Address", "Baud", "Port", "PortName"}) {
        if (ini.Read(from, key, had)) {
          ini.Write(to, key, had);
        }
      }
      ini.Write(to, "FirstSeen", when);
      ini.Write(to, "LastSeen", when);
    }
    for (const char* key : {"Label", "Location", "Note"}) {
      std::string mine;
      std::string theirs;
      const bool typed = ini.Read(to, key, mine) && !mine.empty();
      (void)ini.Read(from, key, theirs);
      if (!typed) {
        ini.Write(to, key, theirs);
      }
    }
    ini.Write(to, "Replaces", oldSerial);
    ini.Write(from, "ReplacedBy", serial);
    ini.Write(from, "Replaced", when);
    return "";
  });
}

std::string WriteRosterTexts(const std::string& path, std::uint16_t serial,
                             const RosterTexts& texts) {
  return ChangeRoster(path, [&](IniFile& ini) {
    const std::string text = RosterSerial(serial);
    const std::string section = SectionOf(text);
    ini.Write(section, "Serial", text);
    const std::pair<const char*, const std::optional<std::string>*> keys[] = {
        {"Label", &texts.label}, {"Location", &texts.location}, {"Note", &texts.note}};
    for (const auto& [key, value] : keys) {
      if (*value) {
        ini.Write(section, key, OneLine(**value));
      }
    }
    return std::string();
  });
}

std::string InventoryCsv(const std::vector<RosterEntry>& entries) {
  std::string csv =
      "serial,address,baud,port,port_name,label,location,note,first_seen,last_seen,status,"
      "reply_ms\n";
  for (const RosterEntry& e : entries) {
    // The serial and the status word as "0x" and four digits, which a
    // spreadsheet keeps as text.
    csv += "0x" + CsvField(e.serial);
    for (const std::string* f : {&e.address, &e.baud, &e.port, &e.portName, &e.label, &e.location,
                                 &e.note, &e.firstSeen, &e.lastSeen}) {
      csv += "," + CsvField(*f);
    }
    csv += "," + (e.status.empty() ? "" : "0x" + CsvField(e.status)) + "," + CsvField(e.replyMs);
    csv += "\n";
  }
  return csv;
}

}  // namespace tq4
