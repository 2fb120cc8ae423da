// The roster (app/Roster.h) as tq4-monitor uses it: the labels a person gave
// the adapters, the monitor's own sightings, and replaced adapters.
//
//   - The file is read at start and again when it changed: Refresh looks at
//     its time, size and file number (one stat) and reads it only then, so it
//     may be called every round. A roster that cannot be read (a folder, a
//     FIFO) is said once and counts as empty; a missing one is empty.
//   - Labels and locations come out as UTF-8: text that is not is read as
//     code page 1251, as the settings are.
//   - Seen notes an answered adapter: its serial, address, rate and port go
//     into the roster (NoteInRoster, under the roster's lock), with the
//     readout's status word and reply time, the first time
//     it answers at an address in this run and at most once an hour after
//     that (its last sighting) -- never every round. Not with `write` false:
//     then the roster is the file's alone.
//   - Replacement: a serial that answers at an address of this port where the
//     roster has another adapter, not replaced yet (FindReplacement), replaces
//     it -- unless that one answers at another address of this line in this
//     run (a clone of its configuration), or the roster saw the new one
//     before, elsewhere or before the other one was last seen (an adapter
//     that moved here, or came back). Replace carries the label, location and note over
//     and notes who replaced whom (CarryOver). The serial whose ids an
//     adapter keeps is the first of its chain of replacements (FirstSerial).
//   - The file is written on a thread of this class, in the order of the
//     changes, so that a roster locked by another program or a slow disk
//     never holds up the line. What is not written yet (or cannot be: a
//     read-only roster) still holds for this run: it is applied again to
//     each new reading of the file. A write that fails is said once for each
//     reason and tried again with the next change.
//
// Threads: every member but the destructor on the monitor's thread;
// OnMessage is called on the writer's thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/Roster.h"

namespace tq4::monitor {

class MonitorRoster {
 public:
  using Clock = std::chrono::steady_clock;
  // How often an adapter seen all along has its last sighting noted.
  static constexpr std::chrono::hours kNoteEvery{1};

  // The roster at `path` of the monitor of `port` at `baud`; with `write`
  // false it is only read (a run that must leave nothing behind).
  MonitorRoster(std::string path, std::string port, std::int32_t baud, bool write);
  // Writes the changes not yet written, then ends the writer.
  ~MonitorRoster();
  MonitorRoster(const MonitorRoster&) = delete;
  MonitorRoster& operator=(const MonitorRoster&) = delete;

  const std::string& Path() const { return path_; }
  // Reads the file again when it changed since the last look; true when
  // what it holds may have changed.
  bool Refresh();
  // The adapter with `serial`, or nullptr when the roster has none.
  const RosterEntry* Find(std::uint16_t serial) const;
  // Its label and location in UTF-8; "" when it has none.
  std::string Label(std::uint16_t serial) const;
  std::string Location(std::uint16_t serial) const;
  // `serial` answered at `address` at `now`, with the status word `status`
  // after `replyMs` milliseconds (noted with the sighting).
  void Seen(std::uint16_t serial, std::uint8_t address, Clock::time_point now,
            std::optional<std::uint16_t> status = std::nullopt,
            std::optional<long> replyMs = std::nullopt);

  // The adapter that `serial`, answering at `address`, replaces; nullopt for
  // none.
  std::optional<RosterEntry> Replaced(std::uint16_t serial, std::uint8_t address) const;
  // `serial` replaces `old` (an entry Replaced gave).
  void Replace(const RosterEntry& old, std::uint16_t serial);
  // The first serial of the chain of replacements that ends at `serial`
  // (Replaces=); `serial` itself when it replaced none.
  std::uint16_t FirstSerial(std::uint16_t serial) const;
  // The serial number of a roster's text ("BEEF"); nullopt when it is none.
  static std::optional<std::uint16_t> SerialOf(const std::string& text);

  // Why the roster cannot be read or written; the writer's thread too.
  std::function<void(const std::string&)> OnMessage;

 private:
  struct FileKey {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileKey&) const = default;
  };
  // One change: a sighting, or (with `replaced`) a replacement of that
  // serial by the sighting's.
  struct Change {
    std::uint64_t id = 0;
    RosterSighting seen;
    std::string replaced;
    std::string when;  // the time it was made
  };
  void Say(const std::string& text) const;
  RosterEntry* FindMutable(std::uint16_t serial);
  // `c` on the entries read (as the file will have it once written).
  void Apply(const Change& c);
  void Queue(Change c);
  void WriteLoop();
  // Writes `changes` in order; "" or why not.
  std::string Write(const std::vector<Change>& changes) const;

  std::string path_;
  std::string port_;
  std::int32_t baud_ = 0;
  bool write_ = false;
  bool looked_ = false;
  FileKey key_;
  bool unreadableSaid_ = false;
  std::vector<RosterEntry> entries_;  // in the order of the file
  // When each serial was last noted at each address.
  std::map<std::pair<std::uint16_t, std::uint8_t>, Clock::time_point> noted_;
  std::uint64_t nextId_ = 1;
  std::deque<Change> unwritten_;  // applied again to each reading

  std::atomic<std::uint64_t> written_{0};  // every change up to this id is in the file
  std::mutex mutex_;                       // guards the fields below
  std::condition_variable cv_;
  std::vector<Change> queue_;
  bool stopping_ = false;
  std::thread writer_;
  // The writer's own: the last failure, and what it left unwritten.
  std::string lastFailure_;
  std::vector<Change> retry_;
};

}  // namespace tq4::monitor
