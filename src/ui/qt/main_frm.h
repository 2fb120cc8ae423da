// The main window's Qt view: the report pane, the bottom bar with Request,
// Auto, the poll-interval edit, the two port lamps and the log-file panel, the
// status bar and the menu, and a 50 ms timer. What they do is MainWindow's
// (ui/MainWindow.h); this class creates the controls, forwards their events
// and shows what the layer says.
//
// The window is also the host the device commands run in: the report pane,
// the "Data Log" switch and the message wait (QCoreApplication's, woken by
// WakeUp from the port's event thread) are Qt's part of it.
#pragma once

#include <QMainWindow>
#include <array>
#include <atomic>

#include "ui/MainWindow.h"
#include "ui_main_frm.h"

class QAbstractEventDispatcher;
class QLabel;
class QTimer;

namespace tq4 {

// A colour of the window layer as Qt's.
QColor ToQColor(TColour colour);

class TForm1 : public QMainWindow, public Ui::TForm1, public MainWindow {
  Q_OBJECT

 public:
  // Builds the form and runs FormCreate, which reads the settings (SettingsPath
  // must be set) and applies them.
  explicit TForm1(TAppState& state, QWidget* parent = nullptr);
  ~TForm1() override;

  // Inverts the check mark of the hidden "Data Log" item.
  void menuitemDataLogClick();

  // Text of status panel `index` (UTF-8).
  QString StatusPanelText(int index) const;
  QLabel* StatusPanel(int index) const { return statusPanels_.at(static_cast<std::size_t>(index)); }

  // DeviceHost: Qt's part.
  void ClearReport() override;
  void AddReportLine(const std::string& text) override;
  bool DataLogChecked() const override;
  void WaitForEvents(Clock::time_point deadline) override;
  void WakeUp() override;

  QTimer* Timer1 = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

  // MainWindow's view.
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
  int RunFindAdapters(DeviceCommands& commands) override;
  TPortSettingDialog* PortSettingDialog() const override;
  TSetAddrDialog* SetAddrDialog() const override;
  void TickReadout() override;

 private:
  std::array<QLabel*, 3> statusPanels_{};
  // Ticks while a readout started by Timer1 runs: Qt does not deliver a
  // timer's tick nested inside its own handler, so this one stands in for it.
  QTimer* nestedTimer_ = nullptr;
  bool inTimer1Tick_ = false;
  QAbstractEventDispatcher* dispatcher_ = nullptr;
  std::atomic<bool> wakePending_{false};
};

}  // namespace tq4
