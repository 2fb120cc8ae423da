// The main window's Qt view. See MainWindowView.h.
#include "ui/qt/MainWindowView.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyleOptionMenuItem>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/Cp1251.h"
#include "port/Port_new.h"
#include "ui/qt/CommissionDialogView.h"
#include "ui/qt/CountersWindowView.h"
#include "ui/qt/FindAdaptersDialogView.h"
#include "ui/qt/FormFont.h"
#include "ui/qt/ScreenFit.h"
#include "ui/qt/StyleIcons.h"

namespace tq4::qt {

namespace {

// Texts of the program are code page 1251 bytes; Qt wants UTF-8.
QString FromAnsi(const std::string& text) { return QString::fromStdString(Cp1251ToUtf8(text)); }

// Sets a widget's palette colour `role`, unless it has it already.
void SetColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = widget->palette();
  if (palette.color(role) == colour) return;
  palette.setColor(role, colour);
  widget->setPalette(palette);
}

// The menu bar's look at the keyboard: Alt alone enters it, and the title
// the keyboard is on shows highlighted, as when its menu is open (styles such
// as Fusion draw the highlight only for an open menu).
class MenuBarKeyStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_MenuBar_AltKeyNavigation) return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element == CE_MenuBarItem && item != nullptr && (item->state & State_Selected) &&
        widget != nullptr && widget->hasFocus()) {
      QStyleOptionMenuItem shown = *item;
      shown.state |= State_Sunken;
      QProxyStyle::drawControl(element, &shown, painter, widget);
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

}  // namespace

QColor ToQColor(TColour colour) { return {colour.Red, colour.Green, colour.Blue}; }

MainWindowView::MainWindowView(TAppState& state, QWidget* parent)
    : QMainWindow(parent), layer_(state, *this) {
  // The form's fonts: "MS Sans Serif" 8 for the form and "Courier New" 10 for
  // the report, or the nearest ones this system has. They are set before the
  // controls are made and sized, so that only these fonts are looked up.
  QFont designed(QStringLiteral("MS Sans Serif"), 8);
  setFont(FormFont(designed));
  setupUi(this);
  QFont mono(QStringLiteral("Courier New"), 10);
  mono.setFamilies(
      {mono.family(), QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
  mono.setStyleHint(QFont::TypeWriter);
  mono.setFixedPitch(true);
  Memo1->setFont(mono);
  // The bottom bar's controls where the form has them, and the texts the
  // edits hold until start-up.
  for (const TControlPlace& c : kBottomBarPlaces) {
    auto* control = findChild<QWidget*>(QString::fromLatin1(c.Name));
    if (control != nullptr) {
      control->setGeometry(c.Place.Left, c.Place.Top, c.Place.Width, c.Place.Height);
    }
  }
  EditRQInterval->setText(QString::fromLatin1(kIntervalDesignText));
  EditLogFileName->setText(QString::fromLatin1(kLogFileDesignText));
  QPalette report = Memo1->palette();
  for (const QPalette::ColorGroup group :
       {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    report.setColor(group, QPalette::Text, ToQColor(kReportText));
    report.setColor(group, QPalette::Base, ToQColor(kReportBackground));
  }
  Memo1->setPalette(report);

  for (QLabel* label : {Label1, Label3, Label5}) label->adjustSize();

  // Status bar: panels 0 and 1 of fixed widths, the last one takes the rest.
  for (std::size_t i = 0; i < statusPanels_.size(); ++i) {
    auto* panel = new QLabel(StatusBar1);
    panel->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setTextFormat(Qt::PlainText);  // "Error:15<i>  (...)" shows as it stands
    if (i < kStatusPanelWidths.size()) panel->setFixedWidth(kStatusPanelWidths.at(i));
    StatusBar1->addWidget(panel, i == 2 ? 1 : 0);
    statusPanels_[i] = panel;
  }

  // Panel 2 shows what fits and never widens the window (the whole text is
  // in its tooltip where a text says more than fits).
  statusPanels_[2]->setMinimumWidth(0);
  statusPanels_[2]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  // The report pane wraps what is longer than it is wide (its own lines fit
  // at the default width), and scrolls where the window is made small.
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The client area below the menu bar: wide enough for the report's widest
  // line in the font this system gave.
  const int reportLine =
      Memo1->fontMetrics().horizontalAdvance(QString(kReportColumns, QLatin1Char('X'))) +
      2 * Memo1->frameWidth() + 2 * static_cast<int>(Memo1->document()->documentMargin()) +
      Memo1->contentsMargins().left() + Memo1->contentsMargins().right() + 4;
  resize(MainClientWidthFor(reportLine), kMainClientHeight + MainMenu1->sizeHint().height());
  move(kMainLeft, kMainTop);

  // The keyboard: Tab walks report, Request, Auto, interval, then the log
  // controls while they are in sight (the report pane passes Tab on); the
  // focus starts on Request, which Enter presses as well as Space. Alt and
  // F10 enter the menu bar on its first title.
  Memo1->setTabChangesFocus(true);
  BitBtn1->setAutoDefault(true);
  QWidget* order[] = {Memo1, BitBtn1, chbAutoRq, EditRQInterval, EditLogFileName, chbLogFile};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  for (QWidget* control :
       {static_cast<QWidget*>(EditLogFileName), static_cast<QWidget*>(chbLogFile)}) {
    tabReach_.push_back({control, control->focusPolicy()});
  }
  Panel1->installEventFilter(this);
  BitBtn1->setFocus(Qt::OtherFocusReason);
  auto* menuStyle = new MenuBarKeyStyle(ApplicationStyleName());
  menuStyle->setParent(MainMenu1);
  MainMenu1->setStyle(menuStyle);
  SetLamp(TLamp::TX, kLampOff);
  SetLamp(TLamp::RX, kLampOff);

  connect(BitBtn1, &QPushButton::clicked, this, [this] { layer_.btnRQClick(); });
  connect(MenuItemRequest, &QAction::triggered, this, [this] { layer_.btnRQClick(); });
  connect(MenuItemSetNetAddr, &QAction::triggered, this,
          [this] { layer_.MenuItemSetNetAddrClick(); });
  connect(Exit1, &QAction::triggered, this, [this] { layer_.Exit1Click(); });
  connect(MenuItemCopyReport, &QAction::triggered, this, [this] { layer_.CopyReportClick(); });
  // Ctrl+C in the report pane copies what is selected there, and the whole
  // report when nothing is.
  Memo1->installEventFilter(this);
  // The "Data Log" item is a checkable action: Qt inverts its mark when it is
  // chosen, which is all menuitemDataLogClick does for other callers.
  connect(COMPort1, &QAction::triggered, this, [this] { layer_.COMPort1Click(); });
  connect(MenuItemFindAdapters, &QAction::triggered, this,
          [this] { layer_.MenuItemFindAdaptersClick(); });
  connect(MenuItemFindBus, &QAction::triggered, this, [this] { layer_.MenuItemFindBusClick(); });
  connect(MenuItemCommission, &QAction::triggered, this,
          [this] { layer_.MenuItemCommissionClick(); });
  connect(MenuItemSaveInventory, &QAction::triggered, this,
          [this] { layer_.MenuItemSaveInventoryClick(); });
  connect(Help1, &QAction::triggered, this, [this] { layer_.Help1Click(); });
  AddCountersMenu(*this, *MainMenu1, Help1, layer_);
  connect(EditRQInterval, &QLineEdit::textChanged, this, [this] { layer_.EditRQIntervalChange(); });
  connect(EditLogFileName, &QLineEdit::textChanged, this,
          [this] { layer_.EditLogFileNameChange(); });
  // toggled, not clicked: a change made by a test or the keyboard runs the
  // handler too. ApplySettings sets the controls without their signals and
  // runs the handlers itself.
  connect(chbLogFile, &QCheckBox::toggled, this, [this] { layer_.chbLogFileClick(); });

  dispatcher_ = QAbstractEventDispatcher::instance();

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kTimerMs);
  connect(Timer1, &QTimer::timeout, this, [this] {
    inTimer1Tick_ = true;
    layer_.Timer1Timer();
    inTimer1Tick_ = false;
  });
  nestedTimer_ = new QTimer(this);
  nestedTimer_->setInterval(kTimerMs);
  connect(nestedTimer_, &QTimer::timeout, this, [this] { layer_.Timer1Timer(); });

  layer_.FormCreate();
  Timer1->start();
}

MainWindowView::~MainWindowView() = default;

void MainWindowView::keyReleaseEvent(QKeyEvent* event) {
  // F10, when let go, does what Alt alone does: the menu bar's own handling
  // of Alt puts it at the keyboard on its first title (or takes it back off).
  // No menu is opened on the way: opening one and closing it at once raced
  // with the window system on a busy machine, and a key that followed could
  // reach the closing menu instead of the menu bar.
  if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::NoModifier &&
      !event->isAutoRepeat()) {
    // Alt as the window system delivers it: its shortcut check, press, release.
    QKeyEvent altCheck(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(this, &altCheck);
    QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(this, &altDown);
    QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(this, &altUp);
    return;
  }
  QMainWindow::keyReleaseEvent(event);
}

void MainWindowView::UpdateTabReach() {
  // A control takes the focus from Tab only while the whole of it is in
  // sight: typing into one out of sight would change a setting unseen.
  const QRect seen = Panel1->rect();
  for (const auto& [control, policy] : tabReach_) {
    const QRect place(control->mapTo(Panel1, QPoint(0, 0)), control->size());
    const bool inSight = seen.contains(place);
    control->setFocusPolicy(inSight ? policy : Qt::NoFocus);
    if (!inSight && control->hasFocus()) BitBtn1->setFocus(Qt::OtherFocusReason);
  }
}

void MainWindowView::StretchBottomBar() {
  for (QWidget* control : {static_cast<QWidget*>(Panel10), static_cast<QWidget*>(EditLogFileName),
                           static_cast<QWidget*>(chbLogFile)}) {
    const TPlace p =
        BottomBarPlaceFor(control->objectName().toLatin1().constData(), Panel1->width());
    control->setGeometry(p.Left, p.Top, p.Width, p.Height);
  }
}

bool MainWindowView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Panel1 && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
    StretchBottomBar();
    UpdateTabReach();
  }
  if (watched == Memo1 && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy) &&
      !Memo1->textCursor().hasSelection()) {
    layer_.CopyReportClick();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindowView::ShowDataLogChecked(bool on) { menuitemDataLog->setChecked(on); }

void MainWindowView::menuitemDataLogClick() {
  menuitemDataLog->setChecked(!menuitemDataLog->isChecked());
}

QString MainWindowView::StatusPanelText(int index) const {
  return statusPanels_.at(static_cast<std::size_t>(index))->text();
}

void MainWindowView::ClearReport() { Memo1->clear(); }

void MainWindowView::AddReportLine(const std::string& text) {
  QString line = FromAnsi(text);
  line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Memo1->appendPlainText(line);
}

bool MainWindowView::DataLogChecked() const { return menuitemDataLog->isChecked(); }

void MainWindowView::WaitForEvents(Clock::time_point deadline) {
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

void MainWindowView::WakeUp() {
  wakePending_.store(true);
  if (dispatcher_ != nullptr) dispatcher_->wakeUp();
}

void MainWindowView::closeEvent(QCloseEvent* event) {
  // Closing the main window ends the program: a dialog still running ends too,
  // and so does an exchange waiting for the device, so that the process and
  // its port go at once rather than at the exchange's deadline.
  event->accept();
  layer_.WindowClosing();
}

void MainWindowView::showEvent(QShowEvent* event) {
  layer_.WindowShown();
  QMainWindow::showEvent(event);
  if (!event->spontaneous() && !placeKept_) KeepOnScreen(this);
}

void MainWindowView::SetLamp(TLamp lamp, TColour colour) {
  SetColour(lamp == TLamp::TX ? PanelTX : PanelRX, QPalette::Window, ToQColor(colour));
}

void MainWindowView::PostRxLamp() {
  QMetaObject::invokeMethod(
      this, [this] { SetLamp(TLamp::RX, kRxActive); }, Qt::QueuedConnection);
}

void MainWindowView::ShowStatusText(int index, const std::string& text) {
  QLabel* panel = StatusPanel(index);
  panel->setText(FromAnsi(text));
  // Paint now: "Port locked" is followed by a pause without messages.
  panel->repaint();
}

void MainWindowView::ShowStatusHint(int index, const std::string& hint) {
  StatusPanel(index)->setToolTip(QString::fromStdString(hint));
}

bool MainWindowView::AutoChecked() const { return chbAutoRq->isChecked(); }

std::string MainWindowView::IntervalText() const {
  // The evaluator reads code page 1251.
  return Utf8ToCp1251(EditRQInterval->text().toStdString());
}

void MainWindowView::ShowIntervalLook(TColour colour, const std::string& hint) {
  SetColour(EditRQInterval, QPalette::Text, ToQColor(colour));
  EditRQInterval->setToolTip(FromAnsi(hint));
}

std::string MainWindowView::LogFileNameText() const {
  return EditLogFileName->text().toStdString();
}

bool MainWindowView::LogEnabledChecked() const { return chbLogFile->isChecked(); }

bool MainWindowView::ShowIntervalText(const std::string& text) {
  const QString q = FromAnsi(text);
  if (EditRQInterval->text() == q) return false;
  const QSignalBlocker quiet(EditRQInterval);
  EditRQInterval->setText(q);
  return true;
}

bool MainWindowView::ShowLogFileName(const std::string& name) {
  const QString q = QString::fromStdString(SettingsTextToUtf8(name));
  if (EditLogFileName->text() == q) return false;
  const QSignalBlocker quiet(EditLogFileName);
  EditLogFileName->setText(q);
  return true;
}

bool MainWindowView::ShowLogEnabled(bool on) {
  if (chbLogFile->isChecked() == on) return false;
  const QSignalBlocker quiet(chbLogFile);
  chbLogFile->setChecked(on);
  return true;
}

void MainWindowView::ShowErrorBox(const std::string& message) {
  QMessageBox::critical(this, windowTitle(), FromAnsi(message));
}

void MainWindowView::ShowHelpBox(const std::string& text) {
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

void MainWindowView::SoundBeep() { QApplication::beep(); }

bool MainWindowView::AskYesNo(const std::string& question) {
  return QMessageBox::question(this, windowTitle(), FromAnsi(question),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

TFindChoice MainWindowView::RunFindAdapters(const FindAdaptersSetup& setup) {
  return FindAdaptersDialogView::Run(this, setup);
}

void MainWindowView::RunCommission(const CommissionSetup& setup) {
  CommissionDialogView::Run(this, setup);
}

std::optional<std::string> MainWindowView::AskInventoryFile() {
  // Qt's own box, as the Counters window's: the same on every desktop. A
  // name typed without an ending gets the chosen kind's.
  QFileDialog box(this, QStringLiteral("Save inventory"), QStringLiteral("inventory.csv"),
                  QStringLiteral("CSV files (*.csv);;HTML pages (*.html)"));
  box.setOption(QFileDialog::DontUseNativeDialog);
  box.setAcceptMode(QFileDialog::AcceptSave);
  box.setDefaultSuffix(QStringLiteral("csv"));
  connect(&box, &QFileDialog::filterSelected, &box, [&box](const QString& filter) {
    box.setDefaultSuffix(filter.contains(QStringLiteral("html")) ? QStringLiteral("html")
                                                                 : QStringLiteral("csv"));
  });
  if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return std::nullopt;
  return QFile::encodeName(box.selectedFiles().constFirst()).toStdString();
}

bool MainWindowView::AskYesNoDefaultYes(const std::string& question) {
  return QMessageBox::question(this, windowTitle(), FromAnsi(question),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::Yes) == QMessageBox::Yes;
}

void MainWindowView::CopyReport() { QGuiApplication::clipboard()->setText(Memo1->toPlainText()); }

void MainWindowView::ShowProgress(const std::string& text) {
  if (progress_ == nullptr) {
    progress_ = new QDialog(this, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                      Qt::WindowCloseButtonHint);
    progress_->setObjectName(QStringLiteral("Progress"));
    progress_->setWindowTitle(windowTitle());
    auto* layout = new QVBoxLayout(progress_);
    progressText_ = new QLabel(progress_);
    layout->addWidget(progressText_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, progress_);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, progress_, &QDialog::reject);
    // Cancel, Escape and the close box.
    connect(progress_, &QDialog::rejected, this, [this] { layer_.CancelProgressClick(); });
  }
  progressText_->setText(FromAnsi(text));
  if (!progress_->isVisible()) {
    progress_->adjustSize();
    const QSize size = progress_->sizeHint().expandedTo(QSize(260, 0));
    const QRect owner = frameGeometry();
    const TPlace p = DialogPlaceOver({owner.x(), owner.y(), owner.width(), owner.height()},
                                     size.width(), size.height(), qt::ScreenAreas());
    progress_->setGeometry(p.Left, p.Top, p.Width, p.Height);
    progress_->show();
  }
}

void MainWindowView::HideProgress() {
  if (progress_ != nullptr) progress_->hide();
}

std::vector<TPlace> MainWindowView::ScreenAreas() const { return qt::ScreenAreas(); }

TWindowPlace MainWindowView::WindowPlace() const {
  // The client area's place, which setGeometry takes back.
  const QRect r = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
  return {{r.x(), r.y(), r.width(), r.height()}, isMaximized()};
}

void MainWindowView::ShowWindowPlace(const tq4::TWindowPlace& place) {
  setGeometry(place.Normal.Left, place.Normal.Top, place.Normal.Width, place.Normal.Height);
  placeKept_ = true;
  if (place.Maximised) setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindowView::TickReadout(const std::function<void()>& readout) {
  const bool standIn = inTimer1Tick_ && !nestedTimer_->isActive();
  if (standIn) nestedTimer_->start();
  readout();
  if (standIn) nestedTimer_->stop();
}

}  // namespace tq4::qt
