// What the Counters window shows of tq4-monitor's day files, without any
// toolkit: the day file opened, followed as the monitor writes it (see
// MonitorHistory), the adapter chosen among those its lines are of (a day
// file holds every port and address the monitor polls), and the history
// folder of the settings ([Counters] HistoryFolder) whose newest day file the
// file box offers first. Both views hold one and draw what it says.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/CountersModel.h"
#include "ui/MonitorHistory.h"

namespace tq4 {

// "/dev/ttyUSB0, address 7": an adapter as the window's list of them says it.
std::string AdapterText(const DayFileAdapter& adapter);

class CountersHistory {
 public:
  CountersHistory();
  ~CountersHistory();

  // Shows the day file `path` with the names and units of `infos`: of the
  // adapter `prefer` (the window's port and address) when the file holds
  // lines of it, else of the first of its port, else of the first answered
  // line's.
  void Open(const std::string& path, const CountersModel& infos,
            const std::optional<DayFileAdapter>& prefer);
  // Back to the window's own readouts.
  void Close();
  bool Active() const { return history_ != nullptr; }

  // Reads the lines added since; true when what is shown changed (readouts,
  // the list of adapters, whether the file could be read).
  bool Poll();
  // The readouts of the chosen adapter.
  CountersModel& Model() { return model_; }

  // The adapters of the lines read, in the order first seen, and the one
  // shown (none before a line of one was read).
  const std::vector<DayFileAdapter>& Adapters() const;
  std::optional<std::size_t> Chosen() const;
  // Shows the adapter Adapters()[i]: the day file read again from the one
  // opened, for its lines.
  void Choose(std::size_t i);

  // "Showing FILE (PORT, address N)", or "Not readable: FILE".
  std::string Status() const;

 private:
  void Start(const std::string& port, std::optional<int> address);

  std::string opened_;  // the day file the user opened
  std::array<SeriesInfo, kSeriesCount> infos_;
  std::unique_ptr<MonitorHistory> history_;
  CountersModel model_;
  bool readable_ = true;
  std::size_t adapters_ = 0;  // how many were listed at the last Poll
};

// The file the "Open day file" box offers first: the newest day file of the
// history folder of the settings, or the folder itself when it holds none;
// empty when no folder is set.
std::string OfferedDayFile();
// Keeps the folder of the day file `path` as the history folder and saves
// the settings; the failure's text when they could not be saved, else empty.
std::string KeepHistoryFolder(const std::string& path);

}  // namespace tq4
