// tq4-read's commands: readouts, the scan and the address change, each run
// against a port and the device commands of the window, printing what the
// window would show.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Roster.h"
#include "link/ConsoleHost.h"
#include "link/DeviceCommands.h"
#include "port/Port_new.h"
#include "read/Calculation.h"
#include "read/ReadOptions.h"
#include "read/ReadOutput.h"

namespace tq4::read {

// Says on stderr why the port did not open ("no such port: /dev/ttyUSB7"),
// once while the reason stays the same: a run of readouts on a port that is
// away does not repeat it for each.
void ReportPortLocked(const TPort& port);

// The calculated channels of --calc: the CSV columns and the report lines.
struct Channels {
  std::unique_ptr<Calculator> calculator;
  ChannelInfos infos;

  std::string CsvHeader() const {
    std::string h;
    for (std::size_t k = 1; calculator && k <= kChannelCount; ++k) {
      h += ",channel" + std::to_string(k);
    }
    return h;
  }
  // Evaluates an answered readout; nothing without --calc.
  ChannelValues Evaluate(const TReadout& r) const {
    if (!calculator || r.outcome != TReadout::Ok) {
      return {};
    }
    return calculator->Evaluate(r.counters, {});
  }
  std::string CsvFields(const ChannelValues& values) const {
    std::string fields;
    for (std::size_t k = 0; calculator && k < kChannelCount; ++k) {
      fields += "," + (values[k] ? FormatChannelValue(*values[k]) : std::string());
    }
    return fields;
  }
  void PrintReport(const TReadout& r, const ChannelValues& values) const {
    for (std::size_t k = 0; calculator && r.outcome == TReadout::Ok && k < kChannelCount; ++k) {
      if (calculator->Defined(k)) {
        const ChannelInfo& c = infos[k];
        Out(c.name + ": " +
            (values[k]
                 ? FormatChannelValue(*values[k]) + (c.unit.empty() ? std::string() : " " + c.unit)
                 : std::string("-")) +
            "\n");
      }
    }
  }
};

// The channels of the settings just loaded; false when a ChannelN key is bad.
bool LoadChannels(Channels& channels);

// Each returns the program's exit code.
int RunReadouts(DeviceCommands& commands, ConsoleHost& host, TPort& port, const Options& o,
                double interval, const Channels& channels);
int RunScan(DeviceCommands& commands, ConsoleHost& host, TPort& port, const Options& o);
int RunFind(DeviceCommands& commands, ConsoleHost& host, TPort& port, const Options& o);
// Writes the roster beside the settings file to `file` ("-": standard
// output): as a printable HTML page when `file` ends in ".html" (or
// ".htm"), else as CSV; kExitOk, or why not on stderr and its exit code.
int WriteInventory(const std::string& file);
int RunAddressChange(DeviceCommands& commands, ConsoleHost& host, TPort& port, const Options& o);
// --find-bus and --commission (ReadBus.cpp).
int RunFindBus(DeviceCommands& commands, TPort& port, const Options& o);
int RunCommission(DeviceCommands& commands, TPort& port, const Options& o);

// Notes the adapters seen in the roster beside the settings file; a roster
// that cannot be written is said on stderr.
void NoteSeen(const std::vector<RosterSighting>& seen);
// A reply time for the roster in whole milliseconds; none when it was not
// measured (0: a scan's first pass).
std::optional<long> ReplyMs(long double seconds);

// Says once on stderr that the data log could not be written; `said`
// records that it has been said.
void ReportLogNotWritten(const std::string& path, bool notRegular, bool& said);

}  // namespace tq4::read
