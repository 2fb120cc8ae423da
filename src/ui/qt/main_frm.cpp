// The main window's Qt view. See main_frm.h.
#include "ui/qt/main_frm.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>

#include "platform/Cp1251.h"
#include "port/Port_new.h"
#include "ui/qt/FindAdapters.h"
#include "ui/qt/FormFont.h"
#include "ui/qt/PortSet_new.h"
#include "ui/qt/SetAddr.h"

namespace tq4 {

namespace {

// Texts of the program are code page 1251 bytes; Qt wants UTF-8.
QString FromAnsi(const std::string& text) { return QString::fromStdString(Cp1251ToUtf8(text)); }

// A text from the settings file: UTF-8 as a Linux editor writes it, or code
// page 1251 as the Windows program wrote it.
QString FromSettingsText(const std::string& text) {
  const QString utf8 = QString::fromStdString(text);
  return utf8.toStdString() == text ? utf8 : FromAnsi(text);
}

// Sets a widget's palette colour `role`, unless it has it already.
void SetColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = widget->palette();
  if (palette.color(role) == colour) return;
  palette.setColor(role, colour);
  widget->setPalette(palette);
}

}  // namespace

QColor ToQColor(TColour colour) { return {colour.Red, colour.Green, colour.Blue}; }

TForm1::TForm1(TAppState& state, QWidget* parent) : QMainWindow(parent), MainWindow(state) {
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
    panel->setTextFormat(Qt::PlainText);  // "Error:15<i>  (...)" shows as it stands
    if (i < 2) panel->setFixedWidth(i == 0 ? 50 : 80);
    StatusBar1->addWidget(panel, i == 2 ? 1 : 0);
    statusPanels_[i] = panel;
  }

  // Client area 309 x 335 below the menu bar.
  resize(309, 335 + MainMenu1->sizeHint().height());
  move(427, 149);
  SetLamp(TLamp::TX, kLampOff);
  SetLamp(TLamp::RX, kLampOff);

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
  // toggled, not clicked: a change made by a test or the keyboard runs the
  // handler too. ApplySettings sets the controls without their signals and
  // runs the handlers itself.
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
  ReleasePort();
}

void TForm1::menuitemDataLogClick() { menuitemDataLog->setChecked(!menuitemDataLog->isChecked()); }

QString TForm1::StatusPanelText(int index) const {
  return statusPanels_.at(static_cast<std::size_t>(index))->text();
}

void TForm1::ClearReport() { Memo1->clear(); }

void TForm1::AddReportLine(const std::string& text) {
  QString line = FromAnsi(text);
  line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Memo1->appendPlainText(line);
}

bool TForm1::DataLogChecked() const { return menuitemDataLog->isChecked(); }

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
  event->accept();
  WindowClosing();
}

void TForm1::showEvent(QShowEvent* event) {
  WindowShown();
  QMainWindow::showEvent(event);
}

void TForm1::SetLamp(TLamp lamp, TColour colour) {
  SetColour(lamp == TLamp::TX ? PanelTX : PanelRX, QPalette::Window, ToQColor(colour));
}

void TForm1::PostRxLamp() {
  QMetaObject::invokeMethod(
      this, [this] { SetLamp(TLamp::RX, kRxActive); }, Qt::QueuedConnection);
}

void TForm1::ShowStatusText(int index, const std::string& text) {
  QLabel* panel = StatusPanel(index);
  panel->setText(FromAnsi(text));
  // Paint now: "Port locked" is followed by a pause without messages.
  panel->repaint();
}

void TForm1::ShowStatusHint(int index, const std::string& hint) {
  StatusPanel(index)->setToolTip(QString::fromStdString(hint));
}

bool TForm1::AutoChecked() const { return chbAutoRq->isChecked(); }

std::string TForm1::IntervalText() const {
  // The evaluator reads code page 1251.
  return Utf8ToCp1251(EditRQInterval->text().toStdString());
}

void TForm1::ShowIntervalLook(TColour colour, const std::string& hint) {
  SetColour(EditRQInterval, QPalette::Text, ToQColor(colour));
  EditRQInterval->setToolTip(FromAnsi(hint));
}

std::string TForm1::LogFileNameText() const { return EditLogFileName->text().toStdString(); }

bool TForm1::LogEnabledChecked() const { return chbLogFile->isChecked(); }

bool TForm1::ShowIntervalText(const std::string& text) {
  const QString q = FromAnsi(text);
  if (EditRQInterval->text() == q) return false;
  const QSignalBlocker quiet(EditRQInterval);
  EditRQInterval->setText(q);
  return true;
}

bool TForm1::ShowLogFileName(const std::string& name) {
  const QString q = FromSettingsText(name);
  if (EditLogFileName->text() == q) return false;
  const QSignalBlocker quiet(EditLogFileName);
  EditLogFileName->setText(q);
  return true;
}

bool TForm1::ShowLogEnabled(bool on) {
  if (chbLogFile->isChecked() == on) return false;
  const QSignalBlocker quiet(chbLogFile);
  chbLogFile->setChecked(on);
  return true;
}

void TForm1::ShowErrorBox(const std::string& message) {
  QMessageBox::critical(this, windowTitle(), FromAnsi(message));
}

void TForm1::ShowHelpBox(const std::string& text) {
  QMessageBox box(QMessageBox::Question, QString::fromLatin1(kHelpCaption), FromAnsi(text),
                  QMessageBox::NoButton, this);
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

void TForm1::SoundBeep() { QApplication::beep(); }

bool TForm1::AskYesNo(const std::string& question) {
  return QMessageBox::question(this, windowTitle(), FromAnsi(question),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

int TForm1::RunFindAdapters(DeviceCommands& commands) {
  return TfrmFindAdapters::Run(this, commands);
}

TPortSettingDialog* TForm1::PortSettingDialog() const { return frmPortSetting; }
TSetAddrDialog* TForm1::SetAddrDialog() const { return frmSetAddr; }

void TForm1::TickReadout() {
  const bool standIn = inTimer1Tick_ && !nestedTimer_->isActive();
  if (standIn) nestedTimer_->start();
  btnRQClick();
  if (standIn) nestedTimer_->stop();
}

}  // namespace tq4
