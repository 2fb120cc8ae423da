// tq4-monitor's CSV day files (DIR/tq4-YYYY-MM-DD.csv, one line per readout of
// every adapter it polls) as the Counters window's readouts: so a bus that the
// monitor owns can be watched without taking its port. The lines of one port
// and address are taken, the columns by their names in the header line
// (time, port, address, outcome, counter1..counter8, channel1..channel5); a
// line whose outcome is not OK is a failed readout (a gap). The history
// follows the newest file of the folder as the monitor writes it: each Poll
// reads the whole lines added since the last one, and goes on to a newer
// day's file once there is one. The adapters of all lines are listed, so a
// user can pick another one.
//
// Times: each line's time carries its offset from UTC; the model's seconds
// are those since 1970 UTC, so a change of the clocks in spring or autumn is
// no jump.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/CountersModel.h"

namespace tq4 {

// One line of a day file: which adapter, and the readout.
struct DayFileLine {
  std::string port;
  int address = -1;  // -1 when the line has none (a failed readout)
  CountersReadout readout;
};

// An adapter a day file holds lines of: a port and a bus address.
struct DayFileAdapter {
  std::string port;
  int address = -1;
  friend bool operator==(const DayFileAdapter&, const DayFileAdapter&) = default;
};

// The newest day file (tq4-YYYY-MM-DD.csv) in `folder`; none when it holds none.
std::optional<std::string> NewestDayFile(const std::string& folder);

// The columns of a day file's header line, by name.
std::vector<std::string> SplitCsvLine(std::string_view line);
// A line of a day file under `header`; none for a line that is not a readout.
std::optional<DayFileLine> ParseDayFileLine(std::string_view line,
                                            const std::vector<std::string>& header);
// "2027-01-05T10:00:01.000+01:00" as a local date-time with its offset, and
// in `utcSeconds` (when given) the seconds since 1970-01-01 00:00 UTC.
std::optional<TLocalDateTime> ParseIso8601(std::string_view text, double* utcSeconds = nullptr);

class MonitorHistory {
 public:
  // Starts at the day file `path`; the readouts of `port` (and `address`,
  // when given) are taken; with an empty `port`, those of the first answered
  // line's port and address (the first of Adapters()).
  MonitorHistory(std::string path, std::string port, std::optional<int> address);

  // Feeds `model` with the whole lines added since the last call; the number
  // of readouts taken. False in `readable` when the file cannot be read.
  std::size_t Poll(CountersModel& model, bool* readable = nullptr);

  const std::string& File() const { return path_; }
  const std::string& Port() const { return port_; }
  std::optional<int> Address() const { return address_; }
  // Every adapter the lines read so far are of, in the order first seen.
  const std::vector<DayFileAdapter>& Adapters() const { return adapters_; }

 private:
  // The newest day file of the folder, when newer than the one read.
  std::optional<std::string> Newer() const;
  std::size_t ReadFrom(CountersModel& model, bool& readable);

  std::string path_;
  std::string port_;
  std::optional<int> address_;
  std::uint64_t offset_ = 0;  // bytes of path_ taken
  std::vector<std::string> header_;
  std::vector<DayFileAdapter> adapters_;
};

}  // namespace tq4
