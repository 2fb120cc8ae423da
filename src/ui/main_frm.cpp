// The main window. See main_frm.h.
#include "ui/main_frm.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <cmath>
#include <system_error>
#include <thread>

#include "app/AppState.h"
#include "app/rcfile.h"
#include "platform/Cp1251.h"
#include "platform/DateTime.h"
#include "port/Port_new.h"
#include "ui/FindAdapters.h"
#include "ui/FormFont.h"
#include "ui/PortSet_new.h"
#include "ui/SetAddr.h"

namespace tq4 {

const QColor TForm1::kLampOff(128, 128, 128);
const QColor TForm1::kTxActive(255, 0, 0);
const QColor TForm1::kTxIdle(128, 0, 0);
const QColor TForm1::kRxActive(0, 255, 0);
const QColor TForm1::kRxIdle(0, 128, 0);
const QColor TForm1::kErrorText(128, 0, 0);

namespace {

constexpr int kTimerMs = 50;
constexpr std::uint16_t kLampTicks = 3;

// Texts of the program are code page 1251 bytes; Qt wants UTF-8.
QString FromAnsi(const std::string& text) { return QString::fromStdString(Cp1251ToUtf8(text)); }

// A text from the settings file: UTF-8 as a Linux editor writes it, or code
// page 1251 as the Windows program wrote it.
QString FromSettingsText(const std::string& text) {
  const QString utf8 = QString::fromStdString(text);
  return utf8.toStdString() == text ? utf8 : FromAnsi(text);
}

// "%3.1f " of the interval edit, always with "." and without narrowing the
// value to double.
QString IntervalText(long double value) { return QString::fromStdString(IntervalEditText(value)); }

}  // namespace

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

TForm1::TForm1(TAppState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
  setupUi(this);

  // The fonts of the form, or the nearest ones this system has.
  setFont(FormFont(font()));
  for (QLabel* label : {Label1, Label3, Label5}) label->adjustSize();
  QFont mono = Memo1->font();
  mono.setFamilies(
      {mono.family(), QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
  mono.setStyleHint(QFont::TypeWriter);
  mono.setFixedPitch(true);
  Memo1->setFont(mono);

  // Status bar: panels 50 and 80 wide, the last one takes the rest.
  for (std::size_t i = 0; i < statusPanels_.size(); ++i) {
    auto* panel = new QLabel(StatusBar1);
    panel->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    if (i < 2) panel->setFixedWidth(i == 0 ? 50 : 80);
    StatusBar1->addWidget(panel, i == 2 ? 1 : 0);
    statusPanels_[i] = panel;
  }

  // Client area 309 x 335 below the menu bar.
  resize(309, 335 + MainMenu1->sizeHint().height());
  move(427, 149);
  SetLamp(PanelTX, kLampOff);
  SetLamp(PanelRX, kLampOff);

  connect(BitBtn1, &QPushButton::clicked, this, [this] { btnRQClick(); });
  connect(MenuItemRequest, &QAction::triggered, this, [this] { btnRQClick(); });
  connect(MenuItemSetNetAddr, &QAction::triggered, this, [this] { MenuItemSetNetAddrClick(); });
  connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
  // The "Data Log" item is a checkable action: Qt inverts its mark when it is
  // chosen, which is all menuitemDataLogClick does for other callers.
  connect(COMPort1, &QAction::triggered, this, [this] { COMPort1Click(); });
  connect(MenuItemFindAdapters, &QAction::triggered, this, [this] { MenuItemFindAdaptersClick(); });
  connect(Help1, &QAction::triggered, this, [this] { Help1Click(); });
  connect(EditRQInterval, &QLineEdit::textChanged, this, [this] { EditRQIntervalChange(); });
  connect(EditLogFileName, &QLineEdit::textChanged, this, [this] { EditLogFileNameChange(); });
  // toggled, not clicked: like the original box, a change made by the program
  // (ApplySettings) runs the handler too.
  connect(chbLogFile, &QCheckBox::toggled, this, [this] { chbLogFileClick(); });

  dispatcher_ = QAbstractEventDispatcher::instance();

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kTimerMs);
  connect(Timer1, &QTimer::timeout, this, [this] {
    inTimer1Tick_ = true;
    Timer1Timer();
    inTimer1Tick_ = false;
  });
  nestedTimer_ = new QTimer(this);
  nestedTimer_->setInterval(kTimerMs);
  connect(nestedTimer_, &QTimer::timeout, this, [this] { Timer1Timer(); });

  FormCreate();
  Timer1->start();
}

TForm1::~TForm1() {
  // Close the port and end its event thread before anything it calls goes.
  delete Port1;
  Port1 = nullptr;
}

void TForm1::FormCreate() {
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

void TForm1::ApplySettings() {
  LoadSettings();
  Port1->Settings().SetPortName(AppConfig.ComPort);
  Port1->Settings().SetBaudRate(AppConfig.BaudRate);
  // Each of these runs its control's handler (which stores the value and
  // saves the settings) when it changes the control. The interval's text
  // always changes: it ends with a blank and the form's text does not.
  chbLogFile->setChecked(AppConfig.EnableLog);
  EditLogFileName->setText(FromSettingsText(AppConfig.LogFile));
  EditRQInterval->setText(IntervalText(AppConfig.Interval));
}

void TForm1::PortReceiveData(const std::string& AData) {
  // Feeds the decoder and wakes a waiting exchange.
  commands_->PortReceiveData(AData);
  RxLampTicks.store(kLampTicks);
  QMetaObject::invokeMethod(
      this, [this] { SetLamp(PanelRX, kRxActive); }, Qt::QueuedConnection);
}

void TForm1::PortSendData(const std::string& /*AData*/) {
  TxLampTicks.store(kLampTicks);
  SetLamp(PanelTX, kTxActive);
}

void TForm1::Timer1Timer() {
  // 1. Automatic poll: the interval, in seconds, turned into days.
  const TDateTime now = Now();
  const long double due = static_cast<long double>(state_.LastRequestTime) +
                          state_.RequestInterval * (1.0L / 24) * (1.0L / 60) * (1.0L / 60);
  if (due < now && chbAutoRq->isChecked() && !state_.IoBusy && !closing_) {
    const bool standIn = inTimer1Tick_ && !nestedTimer_->isActive();
    if (standIn) nestedTimer_->start();
    btnRQClick();
    if (standIn) nestedTimer_->stop();
  }
  // 2. Status panel 1.
  SetStatusText(1, state_.IoBusy ? "Receive" : "");
  // 3. Lamps.
  if (!Port1->Active()) {
    SetLamp(PanelRX, kLampOff);
    SetLamp(PanelTX, kLampOff);
    return;
  }
  // The port is open: the reason of an earlier failure no longer applies.
  if (!StatusPanel(1)->toolTip().isEmpty()) StatusPanel(1)->setToolTip(QString());
  const auto step = [](std::atomic<std::uint16_t>& ticks, QWidget* lamp, const QColor& idle) {
    std::uint16_t t = ticks.load();
    if (t > 0) {
      ticks.compare_exchange_strong(t, static_cast<std::uint16_t>(t - 1));
    } else {
      SetLamp(lamp, idle);
    }
  };
  step(RxLampTicks, PanelRX, kRxIdle);
  step(TxLampTicks, PanelTX, kTxIdle);
}

void TForm1::btnRQClick() { commands_->btnRQClick(); }

void TForm1::MenuItemSetNetAddrClick() { commands_->MenuItemSetNetAddrClick(); }

void TForm1::Exit1Click() { close(); }

void TForm1::menuitemDataLogClick() { menuitemDataLog->setChecked(!menuitemDataLog->isChecked()); }

void TForm1::Help1Click() {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"),
                  QStringLiteral("Конфигуратор для KTQ9 и KTQ4 "), QMessageBox::NoButton, this);
  // Yes, Abort, Retry, Ignore from left to right. Qt would lay the standard
  // buttons out by their roles in the desktop's own order, so each one moves
  // to a single common role, which keeps the order they were added in.
  QPushButton* yes = nullptr;
  QPushButton* abort = nullptr;
  for (const QMessageBox::StandardButton which :
       {QMessageBox::Yes, QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore}) {
    QPushButton* button = box.addButton(which);
    box.addButton(button, QMessageBox::ActionRole);
    if (which == QMessageBox::Yes) yes = button;
    if (which == QMessageBox::Abort) abort = button;
  }
  box.setDefaultButton(yes);
  box.setEscapeButton(abort);  // Escape and the close box, as before
  box.exec();                  // the answer is not used
}

void TForm1::COMPort1Click() {
  if (frmPortSetting != nullptr) frmPortSetting->ExecutePortSetting(*Port1);
  AppConfig.ComPort = Port1->Settings().PortName();
  AppConfig.BaudRate = Port1->Settings().BaudRate();
  SaveSettingsOrReport();
}

void TForm1::MenuItemFindAdaptersClick() {
  const int chosen = TfrmFindAdapters::Run(this, *commands_);
  if (chosen < 0) return;
  AppConfig.AdapterAddr = static_cast<std::uint8_t>(chosen);
  SaveSettingsOrReport();
}

void TForm1::EditRQIntervalChange() {
  // The evaluator reads code page 1251 and answers in it.
  Expression1->SetExpression(Utf8ToCp1251(EditRQInterval->text().toStdString()));
  Expression1->Calculate();
  QPalette palette = EditRQInterval->palette();
  if (Expression1->ErrorCode() != eeOk) {
    palette.setColor(QPalette::Text, kErrorText);
    EditRQInterval->setToolTip(FromAnsi(Expression1->ErrorText()));
  } else {
    palette.setColor(QPalette::Text, Qt::black);
    EditRQInterval->setToolTip(QString());
    state_.RequestInterval = std::fabs(Expression1->Value());
  }
  EditRQInterval->setPalette(palette);
  AppConfig.Interval = state_.RequestInterval;
  SaveSettingsOrReport();
}

void TForm1::EditLogFileNameChange() {
  AppConfig.LogFile = EditLogFileName->text().toStdString();
  SaveSettingsOrReport();
}

void TForm1::chbLogFileClick() {
  AppConfig.EnableLog = chbLogFile->isChecked();
  SaveSettingsOrReport();
}

void TForm1::ExpressionGetVariable(TExpression& /*AExpression*/, const std::string& AName,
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

QString TForm1::StatusPanelText(int index) const {
  return statusPanels_.at(static_cast<std::size_t>(index))->text();
}

void TForm1::ClearReport() { Memo1->clear(); }

void TForm1::AddReportLine(const std::string& text) {
  QString line = FromAnsi(text);
  line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Memo1->appendPlainText(line);
}

void TForm1::SetStatusText(int index, const std::string& text) {
  if (index < 0 || index >= static_cast<int>(statusPanels_.size())) return;
  QLabel* panel = statusPanels_[static_cast<std::size_t>(index)];
  const QString q = FromAnsi(text);
  if (index == 1 && text == "Port locked") {
    const TPortOpenError e = Port1->LastOpenError();
    panel->setToolTip(QString::fromStdString(
        PortOpenFailureHint(e.Errno, e.Message, Port1->Settings().PortName())));
  }
  if (panel->text() == q) return;
  panel->setText(q);
  // Paint now: "Port locked" is followed by a pause without messages.
  panel->repaint();
}

bool TForm1::DataLogChecked() const { return menuitemDataLog->isChecked(); }

void TForm1::Beep() {
  ++BeepCount;
  QApplication::beep();
}

std::uint16_t TForm1::ExecuteSetAddr(std::uint16_t current) {
  // A closed window asks nothing more: the address change ends as cancelled.
  if (frmSetAddr == nullptr || closing_) return kAddrCancelled;
  return static_cast<std::uint16_t>(frmSetAddr->ExecuteSetAddr(current));
}

bool TForm1::Confirm(const std::string& question) {
  if (closing_) return false;
  return QMessageBox::question(this, windowTitle(), FromAnsi(question),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void TForm1::Pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void TForm1::WaitForEvents(Clock::time_point deadline) {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (wakePending_.exchange(false)) return;
  const auto left = deadline - MonotonicNow();
  if (left <= Clock::duration::zero()) return;
  // The timer only wakes the wait at the deadline; its event needs no handler.
  QTimer deadlineTimer;
  deadlineTimer.setSingleShot(true);
  deadlineTimer.setTimerType(Qt::PreciseTimer);
  deadlineTimer.start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  wakePending_.store(false);
}

void TForm1::WakeUp() {
  wakePending_.store(true);
  if (dispatcher_ != nullptr) dispatcher_->wakeUp();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing the main window ends the program: a dialog still running ends too,
  // and so does an exchange waiting for the device, so that the process and
  // its port go at once rather than at the exchange's deadline.
  closing_ = true;
  if (frmPortSetting != nullptr && frmPortSetting->isVisible()) frmPortSetting->close();
  if (frmSetAddr != nullptr && frmSetAddr->isVisible()) frmSetAddr->close();
  event->accept();
  WakeUp();
}

void TForm1::showEvent(QShowEvent* event) {
  closing_ = false;
  QMainWindow::showEvent(event);
}

void TForm1::SaveSettingsOrReport() {
  try {
    SaveSettings();
  } catch (const SettingsError& e) {
    if (OnErrorBox) {
      OnErrorBox(e.what());
    } else {
      QMessageBox::critical(this, windowTitle(), FromAnsi(e.what()));
    }
  }
}

void TForm1::SetLamp(QWidget* lamp, const QColor& colour) {
  QPalette palette = lamp->palette();
  if (palette.color(QPalette::Window) == colour) return;
  palette.setColor(QPalette::Window, colour);
  lamp->setPalette(palette);
}

}  // namespace tq4
