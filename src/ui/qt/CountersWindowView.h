// The Counters window: View > Counters (Ctrl+T) of the main window, not
// modal. A table of counters 1..8 and the calculated channels Expr1..Expr5
// (raw value, total since the view started or since "Start here", delta of
// the last readout, rate per s, min or h), and a chart of the ticked rows
// (rates or totals over a sliding window, gaps and reset marks, a marker).
// Pause, export of the shown data to CSV and of the chart to PNG. Every value
// comes from CountersModel and MakeChartFrame (tq4_ui); this only draws.
//
// Readouts come from MainWindow::OnReadout: each is stored at once and the
// window redraws on its own timer, so a readout never waits for a drawing.
#pragma once

#include <QWidget>
#include <memory>

#include "ui/CountersFeed.h"
#include "ui/CountersHistory.h"
#include "ui/CountersModel.h"

class QComboBox;
class QLabel;
class QMainWindow;
class QMenuBar;
class QAction;
class QPushButton;
class QTableWidget;
class QTimer;

namespace tq4 {
class MainWindow;
}  // namespace tq4

namespace tq4::qt {

class CountersChartView;

class CountersWindowView : public QWidget {
  Q_OBJECT

 public:
  CountersWindowView(QWidget* owner, CountersFeed& feed);
  ~CountersWindowView() override;

  // A readout was taken: the next redraw shows it.
  void MarkDirty() { dirty_ = true; }
  // Shows the window (again) and brings it to the front.
  void Open();

 private:
  void Refresh();
  void ApplyChoices();
  void ExportCsv();
  // A day file of tq4-monitor instead of the window's readouts, followed as
  // the monitor writes it, of the adapter chosen in "Adapter"; Live goes back.
  void OpenDayFile();
  void ShowLive();
  void PollHistory();
  CountersModel& Shown();
  void ExportPng();
  std::vector<std::size_t> Ticked() const;

  CountersModel& model_;     // the session's, CountersFeed's
  CountersHistory history_;  // while a day file is shown
  std::string shownFile_;    // what the line below the chart says of it
  // Fills the adapters of the day file and marks the one shown.
  void ListAdapters();
  QComboBox* quantity_ = nullptr;
  QComboBox* period_ = nullptr;
  QComboBox* window_ = nullptr;
  QComboBox* adapter_ = nullptr;  // of the day file shown
  QPushButton* pause_ = nullptr;
  QPushButton* live_ = nullptr;
  QTableWidget* table_ = nullptr;
  CountersChartView* chart_ = nullptr;
  QLabel* marker_ = nullptr;
  QTimer* redraw_ = nullptr;
  bool dirty_ = true;
  bool opened_ = false;  // shown once: placed on the screen then
};

// Adds the "View" menu with "Counters" (Ctrl+T) before `before` on the main
// window's menu bar, and keeps the window's readouts (CountersFeed) for the
// Counters window, made when the item first opens it.
void AddCountersMenu(QMainWindow& window, QMenuBar& bar, QAction* before, MainWindow& layer);

}  // namespace tq4::qt
