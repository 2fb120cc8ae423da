// The totals of tq4-monitor kept across restarts (--state-dir DIR). One file
// per serial line, DIR/tq4-state-<port>.txt (StateFilePath),
// holds for each address the serial number last seen there and, for each of
// its eight counters, the last raw value, the total and the reset count, and
// when that value was read (Unix time in milliseconds, 0 when not known):
//
//   tq4-monitor state 2
//   port /dev/ttyUSB0
//   adapter 5 1234 <8 raw> <8 totals> <8 resets> <read at>
//   end 1 <FNV-1a 64 of everything above, 16 hex digits>
//
// Files of version 1 (the same without the time) are still read.
//
// The file is replaced in one step (a new file created exclusively, flushed,
// renamed over the old, the folder flushed), so it holds either the old or
// the new state. The file is never reached through a symbolic link: one at
// its path is neither read nor followed, and the new file is never created
// through one. A file that is missing, cut short, changed by hand, of another
// port or of another format is not used: the loader says why, and the monitor
// starts fresh.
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
  // When the raw values were read: Unix time in milliseconds; 0 not known.
  std::int64_t readAtMs = 0;
  bool operator==(const StoredSeries&) const = default;
};
// Address -> what was last seen there.
using StoredState = std::map<std::uint8_t, StoredSeries>;

// DIR/tq4-state-<port>.txt, one name for each port: the port's "/" written
// as "_", other characters than letters, digits, "-" and "." as %XX
// (/dev/serial/by-id/usb-FTDI_A:1 -> dev_serial_by-id_usb-FTDI%5FA%3A1).
std::string StateFilePath(const std::string& dir, const std::string& port);
// The name earlier versions gave, with every such character written as "_"
// (so that ports that differ in them shared one file); read once to take
// over its totals.
std::string LegacyStateFilePath(const std::string& dir, const std::string& port);

std::string FormatState(const std::string& port, const StoredState& state);
// False with `why` when `text` is not a whole state file of `port`.
bool ParseState(const std::string& text, const std::string& port, StoredState& out,
                std::string& why);

// Whether the folder `dir` is safe for the state file of a process running as
// the current user: owned by that user or by root, and writable by no one
// else unless it is sticky (as /tmp is), where others cannot remove or rename
// the files of this user. False with `why` ("others may write into it", ...).
bool SafeStateDir(const std::string& dir, std::string& why);

enum class StateLoad : std::uint8_t { Loaded, Missing, Unusable };
// Reads the state file of `port` at `path`; `why` says what is wrong with an
// unusable one. Never waits on a FIFO, follows a symbolic link or reads a
// file over 1 MB.
StateLoad LoadState(const std::string& path, const std::string& port, StoredState& out,
                    std::string& why);
// Replaces the file at `path` with `state` in one step, durable on return;
// false when it cannot. Temporary files of earlier runs that were killed
// during a save are removed first.
bool SaveState(const std::string& path, const std::string& port, const StoredState& state);
// Moves an unusable state file aside, to PATH.unusable, or PATH.unusable.N
// when that is taken, so that no file set aside earlier is replaced; the
// name it got, or empty when it could not be moved.
std::string SetStateFileAside(const std::string& path);

}  // namespace tq4::monitor
