// The main window's Qt view: the report pane, the bottom bar with Request,
// Auto, the poll-interval edit, the two port lamps and the log-file panel, the
// status bar and the menu, and a 50 ms timer. What they do is MainWindow's
// (ui/MainWindow.h); this class creates the controls, forwards their events
// to its MainWindow and shows what it says. Its message wait is
// QCoreApplication's, woken by WakeUp from the port's event thread.
#pragma once

#include <QMainWindow>
#include <array>
#include <atomic>
#include <utility>
#include <vector>

#include "ui/MainWindow.h"
#include "ui_MainWindowView.h"

class QAbstractEventDispatcher;
class QDialog;
class QLabel;
class QTimer;

namespace tq4::qt {

// A colour of the window layer as Qt's.
QColor ToQColor(TColour colour);

class MainWindowView : public QMainWindow, public Ui::MainWindowView, public tq4::MainWindowView {
  Q_OBJECT

 public:
  // Builds the form and runs FormCreate, which reads the settings (SettingsPath
  // must be set) and applies them.
  explicit MainWindowView(TAppState& state, QWidget* parent = nullptr);
  ~MainWindowView() override;

  // What the window does.
  MainWindow& Layer() { return layer_; }

  // Inverts the check mark of the hidden "Data Log" item.
  void menuitemDataLogClick();

  // Text of status panel `index` (UTF-8).
  QString StatusPanelText(int index) const;
  QLabel* StatusPanel(int index) const { return statusPanels_.at(static_cast<std::size_t>(index)); }

  QTimer* Timer1 = nullptr;

  // tq4::MainWindowView.
  void ClearReport() override;
  void AddReportLine(const std::string& text) override;
  bool DataLogChecked() const override;
  void ShowDataLogChecked(bool on) override;
  void SetLamp(TLamp lamp, TColour colour) override;
  void PostRxLamp() override;
  void ShowStatusText(int index, const std::string& text) override;
  void ShowStatusHint(int index, const std::string& hint) override;
  bool AutoChecked() const override;
  std::string IntervalText() const override;
  void ShowIntervalLook(TColour colour, const std::string& hint) override;
  std::string LogFileNameText() const override;
  bool LogEnabledChecked() const override;
  bool ShowIntervalText(const std::string& text) override;
  bool ShowLogFileName(const std::string& name) override;
  bool ShowLogEnabled(bool on) override;
  void ShowErrorBox(const std::string& message) override;
  void ShowHelpBox(const std::string& text) override;
  void SoundBeep() override;
  void CloseWindow() override { close(); }
  bool AskYesNo(const std::string& question) override;
  TFindChoice RunFindAdapters(const FindAdaptersSetup& setup) override;
  void RunCommission(const CommissionSetup& setup) override;
  std::optional<std::string> AskInventoryFile() override;
  bool AskYesNoDefaultYes(const std::string& question) override;
  void CopyReport() override;
  void ShowProgress(const std::string& text) override;
  void HideProgress() override;
  std::vector<TPlace> ScreenAreas() const override;
  TWindowPlace WindowPlace() const override;
  void ShowWindowPlace(const TWindowPlace& place) override;
  void WaitForEvents(Clock::time_point deadline) override;
  void WakeUp() override;
  void TickReadout(const std::function<void()>& readout) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  // The log controls leave the Tab order while out of sight.
  void UpdateTabReach();
  // The log panel stretches with the bottom bar.
  void StretchBottomBar();

  QDialog* progress_ = nullptr;
  bool placeKept_ = false;  // placed where the settings keep it: not moved again
  QLabel* progressText_ = nullptr;
  std::vector<std::pair<QWidget*, Qt::FocusPolicy>> tabReach_;
  std::array<QLabel*, 3> statusPanels_{};
  // Ticks while a readout started by Timer1 runs: Qt does not deliver a
  // timer's tick nested inside its own handler, so this one stands in for it.
  QTimer* nestedTimer_ = nullptr;
  bool inTimer1Tick_ = false;
  QAbstractEventDispatcher* dispatcher_ = nullptr;
  std::atomic<bool> wakePending_{false};
  // Declared after everything it calls: it goes first, and with it the port
  // and its event thread. (The controls are Qt children, deleted after it.)
  MainWindow layer_;
};

}  // namespace tq4::qt
