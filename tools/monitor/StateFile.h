// The totals of tq4-monitor kept across restarts (--state-dir DIR). One file
// per serial line, DIR/tq4-state-<port>.txt (the port's "/" written as "_"),
// holds for each address the serial number last seen there and, for each of
// its eight counters, the last raw value, the total and the reset count:
//
//   tq4-monitor state 1
//   port /dev/ttyUSB0
//   adapter 5 1234 <8 raw> <8 totals> <8 resets>
//   end 1 <FNV-1a 64 of everything above, 16 hex digits>
//
// The file is replaced in one step (a new file, flushed, renamed over the
// old), so it holds either the old or the new state. A file that is missing,
// cut short, changed by hand, of another port or of another format is not
// used: the loader says why, and the monitor starts fresh.
//
// Plain functions; no state.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace tq4::monitor {

struct StoredSeries {
  std::uint16_t serial = 0;
  std::array<std::uint32_t, 8> raw{};
  std::array<std::uint64_t, 8> totals{};
  std::array<std::uint64_t, 8> resets{};
  bool operator==(const StoredSeries&) const = default;
};
// Address -> what was last seen there.
using StoredState = std::map<std::uint8_t, StoredSeries>;

// DIR/tq4-state-<port>.txt.
std::string StateFilePath(const std::string& dir, const std::string& port);

std::string FormatState(const std::string& port, const StoredState& state);
// False with `why` when `text` is not a whole state file of `port`.
bool ParseState(const std::string& text, const std::string& port, StoredState& out,
                std::string& why);

enum class StateLoad : std::uint8_t { Loaded, Missing, Unusable };
// Reads the state file of `port` at `path`; `why` says what is wrong with an
// unusable one. Never waits on a FIFO or reads a file over 1 MB.
StateLoad LoadState(const std::string& path, const std::string& port, StoredState& out,
                    std::string& why);
// Replaces the file at `path` with `state` in one step; false when it cannot.
bool SaveState(const std::string& path, const std::string& port, const StoredState& state);

}  // namespace tq4::monitor
