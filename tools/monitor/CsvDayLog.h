// The CSV files of tq4-monitor: one file per local day, tq4-YYYY-MM-DD.csv in
// the directory given, a header line first and then one line per readout
// (Formats.h). A line goes out in one write at the end of the file or not at
// all, as the data log's lines do: a full disk loses lines, never the file or
// a part of a line. The file is opened for each line, so it may be moved away
// or compressed at any time; the next line starts a new one. A symbolic link
// at the day's path is never followed: the lines are refused, and that is said.
//
// A file of the day begun by an earlier version, whose header has no channel
// columns, goes on in its own form (lines without the channels), so that no
// file mixes two forms; the next day's file has them.
//
// Called on the monitor's thread only.
#pragma once

#include <functional>
#include <string>

#include "monitor/Monitor.h"

namespace tq4::monitor {

class CsvDayLog : public MonitorSink {
 public:
  explicit CsvDayLog(std::string dir) : dir_(std::move(dir)) {}

  // Creates the directory (with its parents) when missing; false with `error`
  // when it cannot be made or written.
  bool Prepare(std::string& error) const;

  // The file a readout at `time` goes to.
  std::string FileFor(std::chrono::system_clock::time_point time) const;

  void Readout(const Sample& sample) override;

  // Told when lines start being lost and when they are written again.
  std::function<void(const std::string&)> OnMessage;

 private:
  std::string dir_;
  bool failing_ = false;
  // The file whose header was last looked at, and whether it lacks the
  // channel columns.
  std::string checkedPath_;
  bool withoutChannels_ = false;
};

}  // namespace tq4::monitor
