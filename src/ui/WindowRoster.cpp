// The main window's part of the roster. See WindowRoster.h.
#include "ui/WindowRoster.h"

#include <cstdlib>
#include <utility>

#include "app/IniFile.h"

namespace tq4 {

namespace {

// The number a roster entry's serial names; -1 when it names none (a person
// may have typed it in lower case, or with a typo).
long SerialOf(const RosterEntry& e) {
  if (e.serial.empty() || e.serial.size() > 4) return -1;
  char* end = nullptr;
  const long n = std::strtol(e.serial.c_str(), &end, 16);
  return end != nullptr && *end == '\0' ? n : -1;
}

}  // namespace

WindowRoster::WindowRoster(std::string path) : path_(std::move(path)) { Reload(); }

void WindowRoster::Reload() {
  if (!ReadRoster(path_, entries_)) entries_.clear();
}

std::string WindowRoster::Note(const std::vector<RosterSighting>& seen, const std::string& when) {
  if (seen.empty()) return "";
  const std::string failure = NoteInRoster(path_, seen, when);
  Reload();
  return failure;
}

std::optional<std::string> WindowRoster::NoteReadout(const RosterSighting& seen,
                                                     Clock::time_point now,
                                                     const std::string& when) {
  const bool same = readoutNoted_ && seen.serial == lastReadout_.serial &&
                    seen.address == lastReadout_.address && seen.baud == lastReadout_.baud &&
                    seen.port == lastReadout_.port;
  if (same && now - lastReadoutAt_ < kRosterReadoutEvery) return std::nullopt;
  readoutNoted_ = true;
  lastReadout_ = seen;
  lastReadoutAt_ = now;
  return Note({seen}, when);
}

const RosterEntry* WindowRoster::Of(std::uint16_t serial) const {
  for (const RosterEntry& e : entries_) {
    if (SerialOf(e) == long{serial}) return &e;
  }
  return nullptr;
}

const RosterEntry* WindowRoster::At(std::uint8_t address, const std::string& port) const {
  const RosterEntry* found = nullptr;
  for (const RosterEntry& e : entries_) {
    if (e.address != std::to_string(address) || !RosterOnPort(e, port)) continue;
    if (found != nullptr) return nullptr;
    found = &e;
  }
  return found;
}

std::string WindowRoster::Name(const RosterEntry* entry) {
  if (entry == nullptr) return "";
  if (entry->location.empty()) return entry->label;
  if (entry->label.empty()) return entry->location;
  return entry->label + ", " + entry->location;
}

std::string WindowRoster::SaveInventory(const std::string& file, const std::string& when) const {
  std::vector<RosterEntry> entries;
  if (!ReadRoster(path_, entries)) {
    return "The roster " + path_ +
           " cannot be read: a folder, a FIFO or a file too large is there, or it may not be read.";
  }
  if (!ReplaceFile(file, InventoryFor(file, entries, path_, when))) {
    return "The inventory was not written to " + file +
           ": a folder, a FIFO or a device is there, or it may not be written.";
  }
  return "";
}

}  // namespace tq4
