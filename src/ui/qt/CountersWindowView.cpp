// The Counters window's controls.
#include "ui/qt/CountersWindowView.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/rcfile.h"
#include "ui/CounterChart.h"
#include "ui/MainWindow.h"
#include "ui/qt/CountersChartView.h"
#include "ui/qt/MainWindowView.h"
#include "ui/qt/ScreenFit.h"

namespace tq4::qt {

namespace {

// Ties the table, the chart and the line below them to one model at a time: the feed's live one or
// that of an open day file, as Shown() picks. The choices reach the chart as a request built by
// ApplyChoices. Refresh writes the table's texts, and only when dirty_ is set and the window is
// visible, so code that changes what is shown sets dirty_ first. A timer calls it four times a
// second, by way of PollHistory while a day file is open. AddCountersMenu keeps the feed and the
// window between openings.
constexpr int kRedrawMs = 250;

// The order of the items matters to the caller: ApplyChoices reads the boxes by index, not by
// text.
QComboBox* Choice(QWidget* parent, const char* name, std::initializer_list<const char*> items) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  for (const char* item : items) {
    box->addItem(QString::fromUtf8(item));
  }
  return box;
}

}  // namespace

// Qt::Window makes this a window of its own although it has a parent, which still deletes it.
// model_ refers into the feed, so the feed must outlive any use of this window.
CountersWindowView::CountersWindowView(QWidget* owner, CountersFeed& feed)
    : QWidget(owner, Qt::Window), model_(feed.model) {
  setObjectName(QStringLiteral("CountersWindow"));
  setWindowTitle(QStringLiteral("Counters"));

  auto* bar = new QHBoxLayout;
  // The buddy makes the letter after & in the label move the focus to the control.
  const auto labelled = [&](const char* text, QWidget* control) {
    auto* label = new QLabel(QString::fromUtf8(text), this);
    label->setBuddy(control);
    bar->addWidget(label);
    bar->addWidget(control);
  };
  quantity_ = Choice(this, "Show", {"Rates", "Totals"});
  period_ = Choice(this, "RatePer", {"per s", "per min", "per h"});
  window_ = Choice(this, "Window", {"1 min", "10 min", "1 h", "24 h"});
  labelled("S&how:", quantity_);
  labelled("Rate &per:", period_);
  labelled("&Window:", window_);
  pause_ = new QPushButton(QStringLiteral("P&ause"), this);
  pause_->setObjectName(QStringLiteral("Pause"));
  pause_->setCheckable(true);
  auto* start = new QPushButton(QStringLiteral("&Start here"), this);
  start->setObjectName(QStringLiteral("StartHere"));
  auto* csv = new QPushButton(QStringLiteral("Export &CSV..."), this);
  csv->setObjectName(QStringLiteral("ExportCsv"));
  auto* png = new QPushButton(QStringLiteral("Export P&NG..."), this);
  png->setObjectName(QStringLiteral("ExportPng"));
  bar->addStretch(1);
  // The commands on a row of their own: the window stays narrow enough for a
  // small screen at a large scale.
  auto* commands = new QHBoxLayout;
  auto* open = new QPushButton(QStringLiteral("&Open day file..."), this);
  open->setObjectName(QStringLiteral("OpenDayFile"));
  live_ = new QPushButton(QStringLiteral("&Live"), this);
  live_->setObjectName(QStringLiteral("Live"));
  live_->setEnabled(false);
  for (QPushButton* b : {pause_, start, csv, png, open, live_}) {
    commands->addWidget(b);
  }
  commands->addStretch(1);
  // The adapter of a day file (one holds every port and address the monitor
  // polls), on a row of its own: its items are long.
  auto* adapterRow = new QHBoxLayout;
  adapter_ = new QComboBox(this);
  adapter_->setObjectName(QStringLiteral("Adapter"));
  adapter_->setEnabled(false);
  adapter_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  auto* adapterLabel = new QLabel(QStringLiteral("A&dapter:"), this);
  adapterLabel->setBuddy(adapter_);
  adapterRow->addWidget(adapterLabel);
  adapterRow->addWidget(adapter_);
  adapterRow->addStretch(1);

  table_ = new QTableWidget(static_cast<int>(kSeriesCount), 5, this);
  table_->setObjectName(QStringLiteral("CountersTable"));
  table_->setHorizontalHeaderLabels({QStringLiteral("Series"), QStringLiteral("Raw"),
                                     QStringLiteral("Total"), QStringLiteral("Delta"),
                                     QStringLiteral("Rate")});
  table_->verticalHeader()->hide();
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setTabKeyNavigation(false);
  // Each cell gets its item here because Refresh and Ticked use item() without a null check. Row 0
  // starts ticked, so the first request holds one series.
  for (int r = 0; r < table_->rowCount(); ++r) {
    for (int c = 0; c < 5; ++c) {
      auto* item = new QTableWidgetItem;
      if (c == 0) {
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(r == 0 ? Qt::Checked : Qt::Unchecked);
        item->setForeground(ToQColor(kSeriesColours[r]));
      } else {
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      }
      table_->setItem(r, c, item);
    }
  }
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->setCurrentCell(0, 0);
  // Space ticks the current row, as in any list of check boxes.
  connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    if (item->column() == 0) ApplyChoices();
  });

  chart_ = new CountersChartView(model_, this);
  marker_ = new QLabel(this);
  marker_->setObjectName(QStringLiteral("Marker"));
  marker_->setWordWrap(true);  // a reading of many ticked series
  marker_->setText(
      QStringLiteral("Marker: click the chart for A, Shift+click for B "
                     "(keys: Left, Right, A, B)"));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addLayout(commands);
  layout->addLayout(adapterRow);
  layout->addWidget(table_, 0);
  layout->addWidget(chart_, 1);
  layout->addWidget(marker_);
  table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
  // The height that shows all rows without scrolling. A header of 24, ten rows of 22 and a frame
  // of 1 would give 246, and a minimum of 82.
  const int rowsHeight = table_->horizontalHeader()->sizeHint().height() +
                         table_->verticalHeader()->defaultSectionSize() * table_->rowCount() +
                         2 * table_->frameWidth();
  // On a small screen the table scrolls rather than push the chart away.
  table_->setMinimumHeight(rowsHeight / 3);
  table_->setMaximumHeight(rowsHeight);
  resize(640, rowsHeight + 340 + adapter_->sizeHint().height() + layout->spacing());

  // Each call places its second widget right after its first, so the pairs must form one chain in
  // this order. A new control needs both of its neighbours' calls changed.
  setTabOrder(quantity_, period_);
  setTabOrder(period_, window_);
  setTabOrder(window_, pause_);
  setTabOrder(pause_, start);
  setTabOrder(start, csv);
  setTabOrder(csv, png);
  setTabOrder(png, open);
  setTabOrder(open, live_);
  setTabOrder(live_, adapter_);
  setTabOrder(adapter_, table_);
  setTabOrder(table_, chart_);

  // Alt+R reaches the table's rows, Alt+G the chart, from anywhere in the window.
  connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_R), this), &QShortcut::activated, table_,
          [this] { table_->setFocus(Qt::ShortcutFocusReason); });
  connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_G), this), &QShortcut::activated, chart_,
          [this] { chart_->setFocus(Qt::ShortcutFocusReason); });
  for (QComboBox* box : {quantity_, period_, window_}) {
    connect(box, &QComboBox::currentIndexChanged, this, [this] { ApplyChoices(); });
  }
  // Shown() is asked at the moment of the toggle, so this acts on the model displayed then. The
  // setChecked(false) calls elsewhere run it only if the button was down, since toggled is sent on
  // a change alone.
  connect(pause_, &QPushButton::toggled, this, [this](bool on) {
    if (on) {
      Shown().Pause();
    } else {
      Shown().Resume();
    }
    pause_->setText(on ? QStringLiteral("Res&ume") : QStringLiteral("P&ause"));
    dirty_ = true;
    Refresh();
  });
  connect(start, &QPushButton::clicked, this, [this] {
    Shown().StartHere();
    dirty_ = true;
    Refresh();
  });
  // activated comes from the user's choice, not from setCurrentIndex, so ListAdapters does not
  // trigger it. Picking the adapter already shown does nothing and so keeps the marker's points,
  // which SetModel would clear.
  connect(adapter_, &QComboBox::activated, this, [this](int i) {
    if (i >= 0 && history_.Chosen() != static_cast<std::size_t>(i)) {
      history_.Choose(static_cast<std::size_t>(i));
      pause_->setChecked(false);
      chart_->SetModel(history_.Model());
      dirty_ = true;
      ListAdapters();
      PollHistory();
    }
  });
  connect(open, &QPushButton::clicked, this, [this] { OpenDayFile(); });
  connect(live_, &QPushButton::clicked, this, [this] { ShowLive(); });
  connect(csv, &QPushButton::clicked, this, [this] { ExportCsv(); });
  connect(png, &QPushButton::clicked, this, [this] { ExportPng(); });
  connect(chart_, &CountersChartView::markerChanged, this, [this] {
    const MarkerReadings m = chart_->Marker();
    // Without a valid reading the line keeps its text, be it the hint, a file's status or the last
    // reading.
    if (m.valid) {
      marker_->setText(QStringLiteral("Marker: ") + QString::fromStdString(m.text));
    }
  });

  redraw_ = new QTimer(this);
  redraw_->setInterval(kRedrawMs);
  // A day file is polled even while the window is hidden; the table is still not written then, as
  // Refresh returns early.
  connect(redraw_, &QTimer::timeout, this, [this] {
    if (history_.Active()) {
      PollHistory();  // the monitor's new lines
    } else {
      Refresh();
    }
  });
  redraw_->start();
  // Gives the chart its first request. The window is not visible yet, so Refresh returns and
  // dirty_ stays set for Open.
  ApplyChoices();
}

CountersWindowView::~CountersWindowView() = default;

void CountersWindowView::Open() {
  // Must be worked out before opened_ and show() change what it tests. Later openings skip
  // KeepOnScreen, so a place the user chose is kept.
  const bool first = !isVisible() && !opened_;
  opened_ = true;
  show();
  if (first) {
    KeepOnScreen(this);
  }
  raise();
  activateWindow();
  dirty_ = true;
  Refresh();
}

// A row number is the series' index, and the result is in rising order: rows 0 and 3 ticked give
// {0, 3}. With nothing ticked it is empty, and the chart's Marker() then gives no reading.
std::vector<std::size_t> CountersWindowView::Ticked() const {
  std::vector<std::size_t> out;
  for (int r = 0; r < table_->rowCount(); ++r) {
    if (table_->item(r, 0)->checkState() == Qt::Checked) {
      out.push_back(static_cast<std::size_t>(r));
    }
  }
  return out;
}

void CountersWindowView::ApplyChoices() {
  ChartRequest req;
  req.series = Ticked();
  req.quantity = quantity_->currentIndex() == 1 ? Quantity::Total : Quantity::Rate;
  // The index is cast straight to the enum, so the items made in the constructor must stay in the
  // order of the enum's values. The same holds for the window on the next line.
  req.period = static_cast<RatePeriod>(period_->currentIndex());
  req.window = static_cast<ChartWindow>(window_->currentIndex());
  chart_->SetRequest(req);
  dirty_ = true;
  Refresh();
}

// Ask again after each history_.Open or Close rather than keep the reference, as the answer
// changes with them.
CountersModel& CountersWindowView::Shown() { return history_.Active() ? history_.Model() : model_; }

void CountersWindowView::OpenDayFile() {
  // The history folder's newest day file first, once one was opened.
  const QString path = QFileDialog::getOpenFileName(
      this, QStringLiteral("Open day file"), QString::fromStdString(OfferedDayFile()),
      QStringLiteral("tq4-monitor day files (tq4-*.csv);;CSV files (*.csv)"), nullptr,
      QFileDialog::DontUseNativeDialog);
  if (path.isEmpty()) {
    return;
  }
  history_.Open(path.toStdString(), model_,
                DayFileAdapter{AppConfig.ComPort, static_cast<int>(AppConfig.AdapterAddr)});
  pause_->setChecked(false);
  // Comes after history_.Open, so that the chart gets the model of the file just opened.
  chart_->SetModel(history_.Model());
  live_->setEnabled(true);
  adapter_->setEnabled(true);
  // ListAdapters refills the box only when the number of adapters differs, so without this a
  // second file with as many adapters would keep the first one's texts.
  adapter_->clear();
  ListAdapters();
  dirty_ = true;
  // Forgetting the last status lets PollHistory write this file's even if the text is the same as
  // before.
  shownFile_.clear();
  const std::string failure = KeepHistoryFolder(path.toStdString());
  PollHistory();
  // Shown after PollHistory, which would otherwise write the file's status over it. It stays until
  // the status changes or a marker is read.
  if (!failure.empty()) {
    marker_->setText(QString::fromStdString(failure));
  }
}

void CountersWindowView::ShowLive() {
  if (live_->hasFocus()) {
    pause_->setFocus();  // the focus does not go to a button turned off
  }
  // Closed before Pause is released: Shown() is then the live model, and the toggled handler calls
  // Resume on that one.
  history_.Close();
  pause_->setChecked(false);
  chart_->SetModel(model_);
  live_->setEnabled(false);
  adapter_->clear();
  adapter_->setEnabled(false);
  marker_->clear();
  dirty_ = true;
  Refresh();
}

void CountersWindowView::ListAdapters() {
  const std::vector<DayFileAdapter>& all = history_.Adapters();
  const QSignalBlocker quiet(adapter_);
  if (adapter_->count() != static_cast<int>(all.size())) {
    adapter_->clear();
    for (const DayFileAdapter& a : all) {
      adapter_->addItem(QString::fromStdString(AdapterText(a)));
    }
  }
  const std::optional<std::size_t> chosen = history_.Chosen();
  // An index of -1 leaves the box with no item selected, when no adapter is chosen.
  adapter_->setCurrentIndex(chosen ? static_cast<int>(*chosen) : -1);
}

void CountersWindowView::PollHistory() {
  if (history_.Poll()) {
    dirty_ = true;
    ListAdapters();
  }
  const std::string status = history_.Status();
  // The poll runs on each timer tick, so writing the status only when it changes keeps it from
  // wiping a marker reading four times a second.
  if (status != shownFile_) {
    shownFile_ = status;
    marker_->setText(QString::fromStdString(status));
  }
  Refresh();
}

void CountersWindowView::Refresh() {
  // dirty_ is left set while the window is hidden, so the change is drawn once it is visible
  // again.
  if (!dirty_ || !isVisible()) {
    return;
  }
  dirty_ = false;
  const RatePeriod period = chart_->Request().period;
  const std::vector<CountersRow> rows = Shown().Rows();
  // Setting a name in column 0 would send itemChanged, and through ApplyChoices call Refresh again
  // from inside this loop. The cells still repaint, because the table's inner model is a separate
  // object and is not blocked.
  const QSignalBlocker quiet(table_);
  // Row k of the model goes to table row k, so there must not be more rows than the kSeriesCount
  // the table was made with.
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const RowTexts t = MakeRowTexts(rows[k], period);
    const int r = static_cast<int>(k);
    table_->item(r, 0)->setText(QString::fromStdString(t.name));
    table_->item(r, 1)->setText(QString::fromStdString(t.raw));
    table_->item(r, 2)->setText(QString::fromStdString(t.total));
    table_->item(r, 3)->setText(QString::fromStdString(t.delta));
    table_->item(r, 4)->setText(QString::fromStdString(t.rate));
  }
  chart_->update();
}

void CountersWindowView::ExportCsv() {
  const QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("Export CSV"), QStringLiteral("counters.csv"),
      QStringLiteral("CSV files (*.csv)"), nullptr, QFileDialog::DontUseNativeDialog);
  if (path.isEmpty()) {
    return;
  }
  const ChartRequest& req = chart_->Request();
  // The export starts at the left edge of the frame last painted, so it follows the window the
  // user sees.
  const std::string text = Shown().ExportCsv(req.series, chart_->Frame().t0, req.period);
  QFile file(path);
  // The write is tried only if the open succeeded. A short count is treated like an error (-1),
  // and either one puts the reason in the line below the chart.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size())) {
    marker_->setText(QStringLiteral("Not written: ") + path + QStringLiteral(": ") +
                     file.errorString());
  }
}

void CountersWindowView::ExportPng() {
  const QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("Export PNG"), QStringLiteral("counters.png"),
      QStringLiteral("PNG pictures (*.png)"), nullptr, QFileDialog::DontUseNativeDialog);
  if (path.isEmpty()) {
    return;
  }
  // grab() paints the widget anew at its present size, so the picture has the scales, the marker
  // and, if the chart has the focus, the cursor. The format is named, so the path's suffix does
  // not decide it.
  if (!chart_->grab().save(path, "PNG")) {
    marker_->setText(QStringLiteral("Not written: ") + path);
  }
}

void AddCountersMenu(QMainWindow& window, QMenuBar& bar, QAction* before, MainWindow& layer) {
  auto* menu = new QMenu(QStringLiteral("&View"), &bar);
  menu->setObjectName(QStringLiteral("View1"));
  bar.insertMenu(before, menu);
  QAction* item = menu->addAction(QStringLiteral("&Counters"));
  item->setObjectName(QStringLiteral("MenuItemCounters"));
  item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  // The feed and the window belong to the main window; the feed is made now,
  // the window when first opened (the main window's start makes no more).
  struct Holder : QObject {
    using QObject::QObject;
    CountersFeed feed;
    CountersWindowView* view = nullptr;
  };
  // As a child of the main window the holder is deleted with it, so the plain pointer in the
  // handlers below is good only as long as that window lives.
  auto* holder = new Holder(&window);
  // The feed takes readouts from now on, before any Counters window exists, so its first opening
  // can show earlier ones. The view is only marked, which keeps this handler free of drawing.
  layer.OnReadout = [holder](const TReadout& r) {
    holder->feed.Take(r);
    if (holder->view != nullptr) holder->view->MarkDirty();
  };
  QObject::connect(item, &QAction::triggered, holder, [holder, &window] {
    // Prepare runs once, before the view takes its reference to the feed's model. Closing the view
    // just hides it, so later triggers reuse it with its choices.
    if (holder->view == nullptr) {
      holder->feed.Prepare();
      holder->view = new CountersWindowView(&window, holder->feed);
    }
    holder->view->Open();
  });
}

}  // namespace tq4::qt
