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
//   Label=Boiler room
//   Location=Basement
//   Note=
//
// Scans, finds and readouts note what they saw: under the roster's lock the
// file is read as it is now and only the keys of the adapters seen are
// written (the address, rate, port and last sighting; the first sighting
// when new), so two programs writing at once lose nothing, and the label,
// location and note a person typed are never touched. Comments, other keys
// and the order of the file stay as they were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tq4 {

// What one scan, find or readout saw of one adapter.
struct RosterSighting {
  std::uint16_t serial = 0;
  std::uint8_t address = 0;
  std::int32_t baud = 0;
  std::string port;
};

// One adapter of the roster, as the file has it.
struct RosterEntry {
  std::string serial;  // four hexadecimal digits, as the section names it
  std::string address, baud, port, portName, firstSeen, lastSeen, label, location, note;
};

// "tq4_roster.ini" in the folder of the settings file `settingsPath`.
std::string RosterPath(const std::string& settingsPath);

// The name under `serialRoot` (/dev/serial/by-id, then by-path) that leads to
// the same device as `port`, or "" when there is none (a port that is no
// device, a converter without a serial number and no by-path either).
std::string StablePortName(const std::string& port, const std::string& serialRoot = "/dev/serial");

// Notes `seen` in the roster at `path` at the time `when` (ISO 8601).
// Returns "" when written, else why not ("it is a folder", "it is not a
// regular file", "its lock cannot be taken", "it cannot be written"); the
// file is then left as it was. Nothing seen: nothing written.
std::string NoteInRoster(const std::string& path, const std::vector<RosterSighting>& seen,
                         const std::string& when, const std::string& serialRoot = "/dev/serial");

// The roster's adapters in the order of the file; false when the file is
// there but cannot be read (a folder, a FIFO, too large). A missing file is
// an empty roster.
bool ReadRoster(const std::string& path, std::vector<RosterEntry>& entries);

// The roster as CSV, a header line first:
// serial,address,baud,port,port_name,label,location,note,first_seen,last_seen
// (fields with a comma, a quote or a line break quoted, quotes doubled).
std::string InventoryCsv(const std::vector<RosterEntry>& entries);

}  // namespace tq4
