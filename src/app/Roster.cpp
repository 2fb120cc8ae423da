// The roster of adapters seen (see Roster.h).
#include "app/Roster.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/IniFile.h"
#include "platform/os/FileSystem.h"

namespace tq4 {

namespace {

// How long a writer waits for another one to finish.
constexpr int kRosterLockTimeoutMs = 5000;

std::string SerialText(std::uint16_t serial) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(serial));
  return buf;
}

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
  const os::ReplaceTarget where = os::Files().Inspect(path);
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
  for (const RosterSighting& s : seen) {
    const std::string serial = SerialText(s.serial);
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
    // What a person types: made empty once, never changed here.
    for (const char* key : {"Label", "Location", "Note"}) {
      if (!ini.Read(section, key, had)) {
        ini.Write(section, key, "");
      }
    }
  }
  return ReplaceFile(path, ini.Text()) ? "" : "it cannot be written";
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
        {"Label", &e.label},       {"Location", &e.location},   {"Note", &e.note}};
    for (const auto& [key, value] : keys) {
      (void)ini.Read(section, key, *value);
    }
    entries.push_back(std::move(e));
  }
  return true;
}

std::string InventoryCsv(const std::vector<RosterEntry>& entries) {
  std::string csv = "serial,address,baud,port,port_name,label,location,note,first_seen,last_seen\n";
  for (const RosterEntry& e : entries) {
    // The serial as "0x" and four digits, which a spreadsheet keeps as text.
    csv += "0x" + CsvField(e.serial);
    for (const std::string* f : {&e.address, &e.baud, &e.port, &e.portName, &e.label, &e.location,
                                 &e.note, &e.firstSeen, &e.lastSeen}) {
      csv += "," + CsvField(*f);
    }
    csv += "\n";
  }
  return csv;
}

}  // namespace tq4
