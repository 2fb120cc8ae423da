// The roster (app/Roster.h) as tq4-monitor uses it: the labels a person gave
// the adapters, and the monitor's own sightings.
//
//   - The file is read at start and again when it changed: Refresh looks at
//     its time, size and file number (one stat) and reads it only then, so it
//     may be called every round. A roster that cannot be read (a folder, a
//     FIFO) is said once and counts as empty; a missing one is empty.
//   - Labels and locations come out as UTF-8: text that is not is read as
//     code page 1251, as the settings are.
//   - Seen notes an answered adapter: its serial, address, rate and port go
//     into the roster (NoteInRoster, under the roster's lock) the first time
//     it answers in this run, when its address changed since, and at most
//     once an hour after that (its last sighting) -- never every round. The
//     file is written on a thread of this class, so that a roster locked by
//     another program or a slow disk never holds up the line. A write that
//     fails is said once for each reason, and the next sighting tries again.
//
// Threads: every member but the destructor on the monitor's thread;
// OnMessage is called on the writer's thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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
  // Writes the sightings not yet written, then ends the writer.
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
  // `serial` answered at `address` at `now`.
  void Seen(std::uint16_t serial, std::uint8_t address, Clock::time_point now);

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
  struct Noted {
    std::uint8_t address = 0;
    Clock::time_point at{};
  };
  void Say(const std::string& text) const;
  void Queue(const RosterSighting& s);
  void WriteLoop();

  std::string path_;
  std::string port_;
  std::int32_t baud_ = 0;
  bool write_ = false;
  bool looked_ = false;
  FileKey key_;
  bool unreadableSaid_ = false;
  std::map<std::uint16_t, RosterEntry> entries_;  // by serial number
  std::map<std::uint16_t, Noted> noted_;

  std::mutex mutex_;  // guards the fields below
  std::condition_variable cv_;
  std::vector<RosterSighting> queue_;
  bool stopping_ = false;
  std::thread writer_;
  // The writer's own: the last failure, and what it left unwritten.
  std::string lastFailure_;
  std::vector<RosterSighting> retry_;
};

}  // namespace tq4::monitor
