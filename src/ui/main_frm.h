// The main window: the report pane, the bottom bar with Request, Auto, the
// poll-interval edit, the two port lamps and the log-file panel, the status
// bar and the menu. A 50 ms timer drives the automatic poll, status panel 1
// and the lamps.
//
// The window is also the host the device commands run in (DeviceHost): it
// shows their report and status texts, beeps, runs the address dialog and
// lends them its message loop while they wait for a reply. It holds no
// protocol logic of its own.
//
// Threads: everything runs on the main thread except PortReceiveData, which
// the port calls on its event thread; it feeds the frame decoder (which locks
// itself), sets an atomic tick count and posts the lamp change to the main
// thread, which also wakes a waiting exchange.
#pragma once

#include <QMainWindow>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "expr/GetExpr.h"
#include "link/DeviceCommands.h"
#include "link/DeviceHost.h"
#include "platform/Component.h"
#include "ui_main_frm.h"

class QAbstractEventDispatcher;
class QLabel;
class QTimer;

namespace tq4 {

class TPort;
struct TAppState;

class TForm1 : public QMainWindow, public Ui::TForm1, public DeviceHost {
  Q_OBJECT

 public:
  // Lamp colours.
  static const QColor kLampOff;    // gray: port not active
  static const QColor kTxActive;   // red
  static const QColor kTxIdle;     // maroon
  static const QColor kRxActive;   // lime
  static const QColor kRxIdle;     // green
  static const QColor kErrorText;  // maroon: interval edit with an error

  // Builds the form and runs FormCreate, which reads the settings (SettingsPath
  // must be set) and applies them. `state` is the application state the
  // commands and the timer share.
  explicit TForm1(TAppState& state, QWidget* parent = nullptr);
  ~TForm1() override;

  // Creation: the evaluator, the port, a 50 ms pause, ApplySettings.
  void FormCreate();
  // Loads the settings and applies them to the port and the controls, whose
  // change handlers then store and save them again.
  void ApplySettings();

  // Port events.
  void PortReceiveData(const std::string& AData);  // the port's event thread
  void PortSendData(const std::string& AData);
  // The 50 ms tick: automatic poll, status panel 1, lamps.
  void Timer1Timer();

  // Menu and control handlers.
  void btnRQClick();
  void MenuItemSetNetAddrClick();
  void Exit1Click();
  void menuitemDataLogClick();
  void Help1Click();
  void COMPort1Click();
  // Finds the adapters on the line; the one chosen becomes AdapterAddr (saved).
  void MenuItemFindAdaptersClick();
  void EditRQIntervalChange();
  void EditLogFileNameChange();
  void chbLogFileClick();
  void ExpressionGetVariable(TExpression& AExpression, const std::string& AName,
                             long double& AValue, TExpErr& AErrorCode);

  // Text of status panel `index` (UTF-8).
  QString StatusPanelText(int index) const;
  QLabel* StatusPanel(int index) const { return statusPanels_.at(static_cast<std::size_t>(index)); }

  // The device commands run against this window.
  DeviceCommands& Commands() { return *commands_; }
  TAppState& State() { return state_; }

  // DeviceHost.
  void ClearReport() override;
  void AddReportLine(const std::string& text) override;
  void SetStatusText(int index, const std::string& text) override;
  bool DataLogChecked() const override;
  void Beep() override;
  std::uint16_t ExecuteSetAddr(std::uint16_t current) override;
  bool Confirm(const std::string& question) override;
  void Pause(std::chrono::milliseconds duration) override;
  void WaitForEvents(Clock::time_point deadline) override;
  void WakeUp() override;
  bool Closing() const override { return closing_; }

  // Owned by the window (through its component owner).
  TExpression* Expression1 = nullptr;
  TPort* Port1 = nullptr;
  QTimer* Timer1 = nullptr;

  // Timer ticks for which each lamp keeps its activity colour.
  std::atomic<std::uint16_t> RxLampTicks{0};
  std::atomic<std::uint16_t> TxLampTicks{0};

  // The evaluator variables X1..X5 of the interval edit; never assigned, 0.
  std::array<long double, 5> X{};

  // Shows a settings write failure; an error box unless replaced (tests).
  std::function<void(const std::string& message)> OnErrorBox;
  // Counts the beeps (tests); the beep itself sounds as well.
  int BeepCount = 0;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void SaveSettingsOrReport();
  static void SetLamp(QWidget* lamp, const QColor& colour);

  TAppState& state_;
  TComponent components_;  // owner of Expression1 and Port1
  std::unique_ptr<DeviceCommands> commands_;
  std::array<QLabel*, 3> statusPanels_{};
  // Ticks while a readout started by Timer1 runs: Qt does not deliver a
  // timer's tick nested inside its own handler, so this one stands in for it.
  QTimer* nestedTimer_ = nullptr;
  bool inTimer1Tick_ = false;
  QAbstractEventDispatcher* dispatcher_ = nullptr;
  std::atomic<bool> wakePending_{false};
  // Set from the window's closing until it is shown again: a running exchange
  // ends, and no readout or address dialog starts any more.
  bool closing_ = false;
};

// Where a port could not be opened, in words for the "Port locked" tooltip.
std::string PortOpenFailureHint(int errnum, const std::string& message, const std::string& port);

}  // namespace tq4
