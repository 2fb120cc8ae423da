// The main window's behaviour. See MainWindow.h.
#include "ui/MainWindow.h"

#include <cmath>
#include <system_error>
#include <thread>

#include "app/AppState.h"
#include "app/rcfile.h"
#include "port/Port_new.h"

namespace tq4 {

bool PollDue(TDateTime lastRequest, long double intervalSeconds, TDateTime now) {
  // The interval in seconds turned into days by three multiplications.
  const long double due = static_cast<long double>(lastRequest) +
                          intervalSeconds * (1.0L / 24) * (1.0L / 60) * (1.0L / 60);
  return due < now;
}

bool LampTickToIdle(std::atomic<std::uint16_t>& ticks) {
  std::uint16_t t = ticks.load();
  if (t == 0) return true;
  // A receive event may set the count meanwhile; it then wins.
  ticks.compare_exchange_strong(t, static_cast<std::uint16_t>(t - 1));
  return false;
}

std::string PortOpenFailureHint(int errnum, const std::string& message, const std::string& port) {
  const std::error_condition e = std::generic_category().default_error_condition(errnum);
  const std::string name = port.empty() ? std::string("(no port name)") : port;
  if (e == std::errc::device_or_resource_busy || e == std::errc::resource_unavailable_try_again) {
    return name + " is busy: " + (message.empty() ? "another program has it open" : message) + ".";
  }
  if (e == std::errc::inappropriate_io_control_operation) {
    return message.empty() ? name + " is not a serial port." : message + ".";
  }
  if (e == std::errc::permission_denied || e == std::errc::operation_not_permitted) {
    return "No permission to open " + name +
           ". Join the dialout group (sudo usermod -aG dialout $USER) and log in again.";
  }
  if (e == std::errc::no_such_file_or_directory || e == std::errc::no_such_device ||
      e == std::errc::no_such_device_or_address) {
    return "No such device: " + name + ".";
  }
  return "Cannot open " + name + (message.empty() ? std::string(".") : ": " + message);
}

std::string HelpBoxText() {
  // "Конфигуратор для KTQ9 и KTQ4 " in code page 1251, the trailing blank included.
  return "\xCA\xEE\xED\xF4\xE8\xE3\xF3\xF0\xE0\xF2\xEE\xF0 \xE4\xEB\xFF KTQ9 \xE8 KTQ4 ";
}

MainWindow::MainWindow(TAppState& state) : state_(state) {}

MainWindow::~MainWindow() { ReleasePort(); }

void MainWindow::ReleasePort() {
  delete Port1;
  Port1 = nullptr;
}

void MainWindow::FormCreate() {
  Expression1 = new TExpression(&components_);
  Expression1->SetName("Expression1");
  Expression1->OnGetVariable = [this](TExpression& e, const std::string& name, long double& value,
                                      TExpErr& code) {
    ExpressionGetVariable(e, name, value, code);
  };
  Port1 = new TPort(&components_);
  Port1->SetName("Port1");
  Port1->OnReceiveData = [this](const std::string& data) { PortReceiveData(data); };
  Port1->OnSendData = [this](const std::string& data) { PortSendData(data); };
  commands_ = std::make_unique<DeviceCommands>(*this, *Port1, state_);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ApplySettings();
}

void MainWindow::ApplySettings() {
  LoadSettings();
  Port1->Settings().SetPortName(AppConfig.ComPort);
  Port1->Settings().SetBaudRate(AppConfig.BaudRate);
  // Each control that changes runs its handler, which stores the value and
  // saves the settings. The interval's text always changes: it ends with a
  // blank and the form's text does not.
  if (ShowLogEnabled(AppConfig.EnableLog)) chbLogFileClick();
  if (ShowLogFileName(AppConfig.LogFile)) EditLogFileNameChange();
  if (ShowIntervalText(IntervalEditText(AppConfig.Interval))) EditRQIntervalChange();
}

void MainWindow::PortReceiveData(const std::string& AData) {
  // Feeds the decoder and wakes a waiting exchange.
  commands_->PortReceiveData(AData);
  RxLampTicks.store(kLampTicks);
  PostRxLamp();
}

void MainWindow::PortSendData(const std::string& /*AData*/) {
  TxLampTicks.store(kLampTicks);
  SetLamp(TLamp::TX, kTxActive);
}

void MainWindow::Timer1Timer() {
  // 1. Automatic poll.
  if (PollDue(state_.LastRequestTime, state_.RequestInterval, Now()) && AutoChecked() &&
      !state_.IoBusy && !closing_) {
    TickReadout();
  }
  // 2. Status panel 1.
  SetStatusText(1, state_.IoBusy ? "Receive" : "");
  // 3. Lamps.
  if (!Port1->Active()) {
    SetLamp(TLamp::RX, kLampOff);
    SetLamp(TLamp::TX, kLampOff);
    return;
  }
  // The port is open: the reason of an earlier failure no longer applies.
  if (statusHint1_) {
    statusHint1_ = false;
    ShowStatusHint(1, {});
  }
  if (LampTickToIdle(RxLampTicks)) SetLamp(TLamp::RX, kRxIdle);
  if (LampTickToIdle(TxLampTicks)) SetLamp(TLamp::TX, kTxIdle);
}

void MainWindow::btnRQClick() { commands_->btnRQClick(); }

void MainWindow::MenuItemSetNetAddrClick() { commands_->MenuItemSetNetAddrClick(); }

void MainWindow::COMPort1Click() {
  RunPortSetting(*Port1);
  AppConfig.ComPort = Port1->Settings().PortName();
  AppConfig.BaudRate = Port1->Settings().BaudRate();
  SaveSettingsOrReport();
}

void MainWindow::MenuItemFindAdaptersClick() {
  const int chosen = RunFindAdapters(*commands_);
  if (chosen < 0 || chosen > 255) return;
  AppConfig.AdapterAddr = static_cast<std::uint8_t>(chosen);
  SaveSettingsOrReport();
}

void MainWindow::EditRQIntervalChange() {
  Expression1->SetExpression(IntervalText());
  Expression1->Calculate();
  if (Expression1->ErrorCode() != eeOk) {
    ShowIntervalLook(kIntervalError, Expression1->ErrorText());
  } else {
    ShowIntervalLook(kIntervalOk, {});
    state_.RequestInterval = std::fabs(Expression1->Value());
  }
  AppConfig.Interval = state_.RequestInterval;
  SaveSettingsOrReport();
}

void MainWindow::EditLogFileNameChange() {
  AppConfig.LogFile = LogFileNameText();
  SaveSettingsOrReport();
}

void MainWindow::chbLogFileClick() {
  AppConfig.EnableLog = LogEnabledChecked();
  SaveSettingsOrReport();
}

void MainWindow::ExpressionGetVariable(TExpression& /*AExpression*/, const std::string& AName,
                                       long double& AValue, TExpErr& AErrorCode) {
  AErrorCode = eeOk;
  static const char* const kNames[] = {"X1", "X2", "X3", "X4", "X5"};
  for (std::size_t i = 0; i < X.size(); ++i) {
    if (AName == kNames[i]) {
      AValue = X[i];
      return;
    }
  }
  AErrorCode = eeUnknownVariable;
}

void MainWindow::WindowClosing() {
  closing_ = true;
  CloseDialogs();
  WakeUp();
}

void MainWindow::RunPortSetting(TPort& Port) {
  if (TPortSettingDialog* dialog = PortSettingDialog()) dialog->ExecutePortSetting(Port);
}

std::uint16_t MainWindow::RunSetAddr(std::uint16_t current) {
  TSetAddrDialog* dialog = SetAddrDialog();
  if (dialog == nullptr) return kAddrCancelled;
  return static_cast<std::uint16_t>(dialog->ExecuteSetAddr(current));
}

void MainWindow::CloseDialogs() {
  for (StateDialog* dialog : {static_cast<StateDialog*>(PortSettingDialog()),
                              static_cast<StateDialog*>(SetAddrDialog())}) {
    if (dialog != nullptr && dialog->DialogShown()) dialog->CloseDialog();
  }
}

void MainWindow::SetStatusText(int index, const std::string& text) {
  if (index < 0 || index >= static_cast<int>(statusTexts_.size())) return;
  if (index == 1 && text == "Port locked") {
    const TPortOpenError e = Port1->LastOpenError();
    statusHint1_ = true;
    ShowStatusHint(1, PortOpenFailureHint(e.Errno, e.Message, Port1->Settings().PortName()));
  }
  std::string& shown = statusTexts_[static_cast<std::size_t>(index)];
  if (shown == text) return;
  shown = text;
  ShowStatusText(index, text);
}

void MainWindow::Beep() {
  ++BeepCount;
  SoundBeep();
}

std::uint16_t MainWindow::ExecuteSetAddr(std::uint16_t current) {
  // A closed window asks nothing more: the address change ends as cancelled.
  if (closing_) return kAddrCancelled;
  return RunSetAddr(current);
}

bool MainWindow::Confirm(const std::string& question) {
  if (closing_) return false;
  return AskYesNo(question);
}

void MainWindow::Pause(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

void MainWindow::SaveSettingsOrReport() {
  try {
    SaveSettings();
  } catch (const SettingsError& e) {
    if (OnErrorBox) {
      OnErrorBox(e.what());
    } else {
      ShowErrorBox(e.what());
    }
  }
}

}  // namespace tq4
