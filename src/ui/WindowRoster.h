// The main window's part of the roster (app/Roster.h): it notes the adapters
// its readouts and finds saw, and tells which label a known adapter has.
//
// A readout that sees the adapter as it was noted last is noted again only
// once kRosterReadoutEvery has passed: the automatic poll may read every
// half second, and the roster's last sighting need not follow it that
// closely. A find or a scan is noted whole, every time. After each write the
// file is read again, so that a label a person typed meanwhile shows. It
// also writes the roster's inventory to a file the user picks.
//
// Threads: the main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Roster.h"

namespace tq4 {

inline constexpr std::chrono::seconds kRosterReadoutEvery{60};

class WindowRoster {
 public:
  using Clock = std::chrono::steady_clock;

  // The roster at `path`, read at once (a missing or unreadable file is an
  // empty roster).
  explicit WindowRoster(std::string path);

  const std::string& Path() const { return path_; }
  const std::vector<RosterEntry>& Entries() const { return entries_; }
  // Reads the file again (after another program or a person changed it).
  void Reload();

  // Notes `seen` at `when` (ISO 8601); "" when written or nothing to write,
  // else why not (NoteInRoster's words).
  std::string Note(const std::vector<RosterSighting>& seen, const std::string& when);
  // Notes one readout's adapter at `now`, unless it was noted (or its note
  // failed) with the same address, rate and port less than
  // kRosterReadoutEvery before: then nullopt.
  std::optional<std::string> NoteReadout(const RosterSighting& seen, Clock::time_point now,
                                         const std::string& when);

  // The entry of serial number `serial`, or null.
  const RosterEntry* Of(std::uint16_t serial) const;
  // The entry last seen at `address` on `port`, or null; none when more
  // than one adapter of the roster has that place.
  const RosterEntry* At(std::uint8_t address, const std::string& port) const;

  // Writes the inventory of the roster as the file is now (read afresh) to
  // `file` (InventoryFor: an HTML page for a name ending in .html, else CSV),
  // whole or not at all (ReplaceFile), the page headed by the roster's path
  // and `when`. "" when written, else why not in words (UTF-8).
  std::string SaveInventory(const std::string& file, const std::string& when) const;

  // "Boiler room, Basement": the label and the location a person typed
  // (UTF-8 as the file has it), or "".
  static std::string Name(const RosterEntry* entry);

 private:
  std::string path_;
  std::vector<RosterEntry> entries_;
  RosterSighting lastReadout_;
  Clock::time_point lastReadoutAt_{};
  bool readoutNoted_ = false;
};

}  // namespace tq4
