// The roster: every adapter a program of the bus has seen, kept in an ini
// file beside the settings file ("tq4_roster.ini"), one section a serial
// number:
//
//   [SN 1234]
//   Serial=1234
//   Address=77
//   Baud=38400
//   Port=/dev/ttyUSB0
//   PortName=/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0
//   FirstSeen=2027-01-05T01:50:00.000+01:00
//   LastSeen=2027-01-05T02:10:00.000+01:00
//   Status=C000
//   ReplyMs=42
//   Label=Boiler room
//   Location=Basement
//   Note=
//
// (Status= and ReplyMs=: the status word and the reply time of the last
// readout that told them.) After a replacement (CarryOver) the old section
// also holds ReplacedBy=ABCD and Replaced=<when>, the new one Replaces=1234.
//
// Scans, finds and readouts note what they saw: under the roster's lock the
// file is read as it is now and only the keys of the adapters seen are
// written (the address, rate, port and last sighting; the first sighting
// when new), so two programs writing at once lose nothing, and the label,
// location and note a person typed are never touched. Comments, other keys
// and the order of the file stay as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tq4 {

// What one scan, find or readout saw of one adapter.
struct RosterSighting {
  RosterSighting() = default;
  // {serial, address, baud, port} and, from a readout, its status and reply time.
  RosterSighting(std::uint16_t serial_, std::uint8_t address_, std::int32_t baud_,
                 std::string port_, std::optional<std::uint16_t> status_ = std::nullopt,
                 std::optional<long> replyMs_ = std::nullopt)
      : serial(serial_),
        address(address_),
        baud(baud_),
        port(std::move(port_)),
        status(status_),
        replyMs(replyMs_) {}
  std::uint16_t serial = 0;
  std::uint8_t address = 0;
  std::int32_t baud = 0;
  std::string port;
  // From a readout: the status word and the reply time in milliseconds.
  // Left out (nullopt): the keys keep what they had.
  std::optional<std::uint16_t> status;
  std::optional<long> replyMs;
};

// One adapter of the roster, as the file has it.
struct RosterEntry {
  std::string serial;  // four hexadecimal digits, as the section names it
  std::string address, baud, port, portName, firstSeen, lastSeen, label, location, note;
  std::string status, replyMs;                 // Status=C000, ReplyMs=42 (may be empty)
  std::string replacedBy, replaced, replaces;  // see CarryOver
};

// The roster's serial text of `serial`: four upper-case hexadecimal digits
// ("00AB"), as the sections and RosterEntry::serial have it.
std::string RosterSerial(std::uint16_t serial);

// "tq4_roster.ini" in the folder of the settings file `settingsPath`.
std::string RosterPath(const std::string& settingsPath);

// The name under `serialRoot` (/dev/serial/by-id, then by-path) that leads to
// the same device as `port`, or "" when there is none (a port that is no
// device, a converter without a serial number and no by-path either).
std::string StablePortName(const std::string& port, const std::string& serialRoot = "/dev/serial");

// Notes `seen` in the roster at `path` at the time `when` (ISO 8601).
// Returns "" when written, else why not ("it is a folder", "it is not a
// regular file", "it is read-only", "it is a link another user made" (a
// symbolic link of ours or root's is followed, as the settings file's),
// "its lock cannot be taken", "it cannot be written"); the file is then
// left as it was. Nothing seen: nothing written.
std::string NoteInRoster(const std::string& path, const std::vector<RosterSighting>& seen,
                         const std::string& when, const std::string& serialRoot = "/dev/serial");

// The roster's adapters in the order of the file; false when the file is
// there but cannot be read (a folder, a FIFO, too large). A missing file is
// an empty roster.
bool ReadRoster(const std::string& path, std::vector<RosterEntry>& entries);

// Whether `e` was last seen on `port`: its Port= or its PortName= (the
// by-id or by-path name) is `port`, or names the same device.
bool RosterOnPort(const RosterEntry& e, const std::string& port);

// Replacement: `newSerial` answers at `address` on `port`. Returns the entry
// of another serial number that the roster has at that address on that port
// (the last seen of them when there are several), unless it has been
// replaced already (ReplacedBy=); nullopt when there is none, or when
// `newSerial` is the one the roster has there. Order does not matter: the
// answer is the same before and after `newSerial` is noted (NoteInRoster).
// The front ends then ask "this replaces SN=1234?" (ReplacementQuestion).
std::optional<RosterEntry> FindReplacement(const std::vector<RosterEntry>& entries,
                                           const std::string& port, std::uint8_t address,
                                           std::uint16_t newSerial);
// "SN=ABCD answers at 5 on /dev/ttyUSB0, where SN=1234 (Boiler room) was:
// this replaces SN=1234?" (the label in brackets only when there is one).
std::string ReplacementQuestion(const RosterEntry& old, std::uint16_t newSerial);

// The user said yes: under the roster's lock, the label, location and note
// of `oldSerial` (its RosterEntry::serial) go to `newSerial` where the new
// one's are empty (a text typed for the new one is never overwritten), the
// old section gets ReplacedBy=<new> and Replaced=`when`, the new one
// Replaces=<old>. A new serial the roster does not have yet gets a section
// with the old one's address, rate and port and `when` as its first and last
// sighting. Returns "" when written, else why not (as NoteInRoster, or
// "SN 1234 is not in the roster"); the file is then left as it was.
std::string CarryOver(const std::string& path, const std::string& oldSerial,
                      std::uint16_t newSerial, const std::string& when);

// The texts a person types, for one adapter: each given one is written under
// the roster's lock (the section is made when missing, with Serial= only);
// nullopt leaves the key as it is. Returns "" or why not (as NoteInRoster).
struct RosterTexts {
  std::optional<std::string> label, location, note;
};
std::string WriteRosterTexts(const std::string& path, std::uint16_t serial,
                             const RosterTexts& texts);

// The roster as CSV, a header line first:
// serial,address,baud,port,port_name,label,location,note,first_seen,last_seen,
// status,reply_ms
// (fields with a comma, a quote or a line break quoted, quotes doubled).
std::string InventoryCsv(const std::vector<RosterEntry>& entries);

// The roster as a printable HTML page (UTF-8): a title with `title` (for
// example the roster's path) and the time `when`, and one table row per
// adapter: serial, address, baud rate, port (and its stable name), label,
// location, note, first and last seen, status word and reply time. Every
// text is escaped (labels are what a person typed).
std::string InventoryHtml(const std::vector<RosterEntry>& entries, const std::string& title,
                          const std::string& when);

// The inventory to write to `file`: the HTML page (InventoryHtml) when its
// name ends in ".html" or ".htm" (in any case), else the CSV (InventoryCsv).
std::string InventoryFor(const std::string& file, const std::vector<RosterEntry>& entries,
                         const std::string& title, const std::string& when);

}  // namespace tq4
