// The main window against the simulated adapter: Request fills the report
// pane, the automatic poll keeps its interval and never overlaps itself, the
// lamps follow the traffic, and "Port locked" tells why in the report and its tooltip.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "TestWindows.h"
#include "UiTest.h"
#include "app/AppState.h"
#include "app/rcfile.h"
#include "devsim/Simulator.h"
#include "platform/Cp1251.h"
#include "port/Port_new.h"

namespace tq4::uitest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

QColor LampColour(QWidget* lamp) { return lamp->palette().color(QPalette::Window); }

class MainWindowTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    devsim::Options options;
    options.link = (Dir() / "ttyTQ4").string();
    sim_ = std::make_unique<devsim::Simulator>(options);
    sim_->OnRequest = [this](const std::string&) {
      const std::lock_guard<std::mutex> lock(mutex_);
      requestTimes_.push_back(Clock::now());
    };
    port_ = sim_->Start();
  }
  void TearDown() override {
    windows_.reset();
    sim_.reset();
    UiTest::TearDown();
  }

  // Starts the program with `port` as its stored COM port.
  TestMainWindowView& Start(const std::string& port, const std::string& extra = "") {
    WriteFile(IniPath(), "[LINK]\nComPort=" + port + "\n" + extra);
    windows_ = std::make_unique<TestWindows>();
    EXPECT_EQ(StartUp(ExePath().string(), *windows_), "");
    windows_->Form().show();
    return windows_->Form();
  }

  std::vector<Clock::time_point> RequestTimes() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requestTimes_;
  }

  std::unique_ptr<devsim::Simulator> sim_;
  std::string port_;
  std::unique_ptr<TestWindows> windows_;
  std::mutex mutex_;
  std::vector<Clock::time_point> requestTimes_;
};

TEST_F(MainWindowTest, RequestFillsTheReportPane) {
  sim_->SetCounters({1, 255, 65536, 0x12345678, 0, 0, 0, 0xFFFFFFFF});
  TestMainWindowView& form = Start(port_);
  QTest::mouseClick(form.BitBtn1, Qt::LeftButton);

  const QStringList lines = form.Memo1->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), 14) << form.Memo1->toPlainText().toStdString();
  EXPECT_TRUE(lines[0].endsWith(": OK  SN=1234 Addr=0x01(1)")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("IO time = ")) << lines[1].toStdString();
  // The first readout counts from the date-time epoch: ten digits of seconds.
  EXPECT_TRUE(lines[2].contains(QRegularExpression("^Interval: \\d{10}\\.\\d\\d Sec$")))
      << lines[2].toStdString();
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[5], " 2: (0x000000FF)  255");
  EXPECT_EQ(lines[11], " 8: (0xFFFFFFFF)  4294967295");
  EXPECT_EQ(lines[12], "Pwr_Bat: 1  Pwr_Ext: 1");
  EXPECT_EQ(lines[13].size(), 52);
  EXPECT_EQ(sim_->RequestCount(), 1U);
  EXPECT_TRUE(form.Layer().Port1->Active());
  EXPECT_FALSE(form.Layer().State().IoBusy);
}

TEST_F(MainWindowTest, ReadDataMenuItemAndShortcutRunTheReadout) {
  TestMainWindowView& form = Start(port_);
  form.MenuItemRequest->trigger();
  EXPECT_EQ(sim_->RequestCount(), 1U);
  EXPECT_EQ(form.MenuItemRequest->shortcut(), QKeySequence("Alt+R"));
  EXPECT_EQ(form.MenuItemSetNetAddr->shortcut(), QKeySequence("Alt+A"));
  EXPECT_EQ(form.COMPort1->shortcut(), QKeySequence("Alt+P"));
  EXPECT_FALSE(form.menuitemDataLog->isVisible());
  EXPECT_FALSE(form.Help1->isVisible());
}

TEST_F(MainWindowTest, AutoPollKeepsTheIntervalBetweenReadouts) {
  TestMainWindowView& form = Start(port_);
  // The start of each readout, by the program's own clock: seen at the device,
  // a loaded machine's delay in passing one request on would shorten a gap.
  std::vector<TDateTime> starts;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const TDateTime t = form.Layer().State().LastRequestTime;
    if (t != 0 && (starts.empty() || starts.back() != t)) starts.push_back(t);
  });
  probe.start(10);
  form.EditRQInterval->setText("2");
  form.chbAutoRq->setChecked(true);
  ASSERT_TRUE(WaitUntil([&] { return RequestTimes().size() >= 3 && starts.size() >= 3; }, 10s));
  form.chbAutoRq->setChecked(false);
  probe.stop();
  for (std::size_t i = 1; i < starts.size(); ++i) {
    const double gap = (starts[i] - starts[i - 1]) * 86400.0;
    // At least the interval, and not far past it: one 50 ms tick plus a
    // loaded machine's delays.
    EXPECT_GE(gap, 2.0 - 1e-4) << i;
    EXPECT_LE(gap, 2.0 + 0.001 * static_cast<double>(test::Scaled(1000ms).count())) << i;
  }
}

TEST_F(MainWindowTest, AutoPollNeverStartsAReadoutWhileOneRuns) {
  sim_->SetReplyDelayMs(300);
  TestMainWindowView& form = Start(port_);
  // A probe that runs nested inside the readouts' waits, as a user would: it
  // notes what panel 1 shows and, once, clicks Request while a readout runs.
  bool sawReceive = false;
  bool clicked = false;
  std::size_t requestsAtClick = 0;
  QTimer probe;
  probe.setInterval(20);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (!form.Layer().State().IoBusy) return;
    sawReceive = sawReceive || form.StatusPanelText(1) == "Receive";
    // Click during the first readout, once the device has seen its frame: the
    // device counts requests on its own thread, so an earlier click could see
    // the first frame counted late and take it for a second one.
    if (!clicked && form.Memo1->toPlainText().isEmpty() && sim_->RequestCount() == 1) {
      clicked = true;
      requestsAtClick = sim_->RequestCount();
      QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
      EXPECT_EQ(sim_->RequestCount(), requestsAtClick);
    }
  });
  probe.start();
  form.EditRQInterval->setText("0");
  form.chbAutoRq->setChecked(true);
  ASSERT_TRUE(WaitUntil([&] { return RequestTimes().size() >= 4; }, 10s));
  form.chbAutoRq->setChecked(false);
  probe.stop();

  EXPECT_TRUE(sawReceive);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(form.BeepCount, 1);
  const auto times = RequestTimes();
  for (std::size_t i = 1; i < times.size(); ++i) {
    // Each request waits for the previous reply (300 ms) before it goes out.
    EXPECT_GE(std::chrono::duration<double>(times[i] - times[i - 1]).count(), 0.29) << i;
  }
  EXPECT_TRUE(form.Memo1->toPlainText().contains("OK  SN=1234"));
}

TEST_F(MainWindowTest, LampsShowTrafficForThreeTicksAndGrayWhileClosed) {
  TestMainWindowView& form = Start(port_);
  form.Timer1->stop();  // the test gives the ticks itself
  form.Layer().Timer1Timer();
  EXPECT_EQ(LampColour(form.PanelTX), qt::ToQColor(kLampOff));
  EXPECT_EQ(LampColour(form.PanelRX), qt::ToQColor(kLampOff));

  form.Layer().Port1->SetActive(true);
  ASSERT_TRUE(form.Layer().Port1->Active());
  form.Layer().PortSendData("x");
  form.Layer().PortReceiveData("y");
  // The receive lamp changes through the event queue.
  ASSERT_TRUE(WaitUntil([&] { return LampColour(form.PanelRX) == qt::ToQColor(kRxActive); }));
  for (int tick = 1; tick <= 3; ++tick) {
    EXPECT_EQ(LampColour(form.PanelTX), qt::ToQColor(kTxActive)) << tick;
    EXPECT_EQ(LampColour(form.PanelRX), qt::ToQColor(kRxActive)) << tick;
    form.Layer().Timer1Timer();
  }
  form.Layer().Timer1Timer();  // the fourth tick
  EXPECT_EQ(LampColour(form.PanelTX), qt::ToQColor(kTxIdle));
  EXPECT_EQ(LampColour(form.PanelRX), qt::ToQColor(kRxIdle));

  // Closed port: gray at once, the counts wait for the next opening.
  form.Layer().PortSendData("x");
  form.Layer().Port1->SetActive(false);
  form.Layer().Timer1Timer();
  EXPECT_EQ(LampColour(form.PanelTX), qt::ToQColor(kLampOff));
  EXPECT_EQ(LampColour(form.PanelRX), qt::ToQColor(kLampOff));
  EXPECT_EQ(form.Layer().TxLampTicks.load(), 3);
  EXPECT_EQ(form.StatusPanelText(1), "");
}

TEST_F(MainWindowTest, PortLockedTellsTheReasonInTheTooltip) {
  TestMainWindowView& form = Start((Dir() / "no-such-tty").string());
  form.Timer1->stop();
  form.Layer().btnRQClick();
  EXPECT_EQ(form.StatusPanelText(1), "Port locked");
  // The tooltip names the port once; the report says why, not "Timeout.".
  EXPECT_EQ(form.StatusPanel(1)->toolTip().toStdString(),
            "No such port: " + (Dir() / "no-such-tty").string() + ".");
  EXPECT_TRUE(form.Memo1->toPlainText().endsWith(": Port locked: no such port."))
      << form.Memo1->toPlainText().toStdString();
  form.Layer().Timer1Timer();
  EXPECT_EQ(form.StatusPanelText(1), "");
}

// The interval edit evaluates what is typed: errors turn it maroon with the
// evaluator's message as tooltip and keep the last good interval, which is
// stored again either way.
TEST_F(MainWindowTest, IntervalEditColoursTooltipsAndStoredInterval) {
  TestMainWindowView& form = Start(port_);
  // The messages the evaluator gives, converted as the window converts them.
  const auto message = [](const std::string& text, bool y1Unknown) {
    TExpression e;
    e.OnGetVariable = [y1Unknown](TExpression&, const std::string& name, long double& value,
                                  TExpErr& code) {
      code = eeOk;
      if (name == "X1") {
        value = 0;
      } else if (y1Unknown) {
        code = eeUnknownVariable;
      }
    };
    e.SetExpression(text);
    e.Calculate();
    return QString::fromStdString(Cp1251ToUtf8(e.ErrorText()));
  };
  struct Case {
    const char* text;
    bool error;
    long double interval;  // in force afterwards
  };
  const Case cases[] = {
      {"2.0", false, 2.0L}, {"-3", false, 3.0L}, {"2+", true, 3.0L},
      {"", true, 3.0L},     {"X1", false, 0.0L}, {"Y1", true, 0.0L},
  };
  for (const auto& c : cases) {
    WriteCounter writes(Dir(), "tq4_cfg.ini");
    form.EditRQInterval->setText(c.text);
    const QColor colour = form.EditRQInterval->palette().color(QPalette::Text);
    EXPECT_EQ(colour, c.error ? qt::ToQColor(kIntervalError) : QColor(Qt::black)) << c.text;
    EXPECT_EQ(form.EditRQInterval->toolTip(), c.error ? message(c.text, true) : QString())
        << c.text;
    EXPECT_EQ(form.Layer().State().RequestInterval, c.interval) << c.text;
    EXPECT_EQ(AppConfig.Interval, c.interval) << c.text;
    EXPECT_EQ(writes.Count(), 1) << c.text;
  }
  EXPECT_FALSE(message("", true).isEmpty());
  EXPECT_NE(ReadFile(IniPath()).find("Interval=0"), std::string::npos);
}

TEST_F(MainWindowTest, LogControlsAndDataLogSwitch) {
  TestMainWindowView& form = Start(port_);
  const std::string log = (Dir() / "Журнал.log").string();
  form.EditLogFileName->setText(QString::fromStdString(log));
  EXPECT_EQ(AppConfig.LogFile, log);
  EXPECT_FALSE(form.DataLogChecked());
  QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
  EXPECT_FALSE(fs::exists(log)) << "written while Enable Log is not ticked";

  // "Enable Log" switches the data log: the hidden item's mark follows it.
  QTest::mouseClick(form.chbLogFile, Qt::LeftButton);
  EXPECT_TRUE(AppConfig.EnableLog);
  EXPECT_TRUE(form.DataLogChecked());
  const std::string ini = ReadFile(IniPath());
  EXPECT_NE(ini.find("EnableLog=1"), std::string::npos);
  EXPECT_NE(ini.find("LogFile=" + log), std::string::npos);
  QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
  EXPECT_NE(ReadFile(log).find(">  OK "), std::string::npos) << ReadFile(log);

  QTest::mouseClick(form.chbLogFile, Qt::LeftButton);
  EXPECT_FALSE(form.DataLogChecked());
  const std::string before = ReadFile(log);
  QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
  EXPECT_EQ(ReadFile(log), before);
}

// A stored EnableLog=1 switches the data log on at start-up.
TEST_F(MainWindowTest, StoredEnableLogSwitchesTheDataLogOn) {
  const std::string log = (Dir() / "data.log").string();
  TestMainWindowView& form = Start(port_, "[LOG]\nLogFile=" + log + "\nEnableLog=1\n");
  EXPECT_TRUE(form.chbLogFile->isChecked());
  EXPECT_TRUE(form.DataLogChecked());
  QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
  EXPECT_NE(ReadFile(log).find(">  OK "), std::string::npos);
}

TEST_F(MainWindowTest, ComPortMenuStoresThePortAfterCancelToo) {
  TestMainWindowView& form = Start(port_, "BaudRate=9600\n");
  form.Layer().Port1->Settings().SetBaudRate(19200);  // as if changed while the program ran
  WhenActive(windows_->PortSettingDialog.get(),
             [this] { windows_->PortSettingDialog->BitBtnCancel->click(); });
  WriteCounter writes(Dir(), "tq4_cfg.ini");
  form.COMPort1->trigger();
  EXPECT_EQ(writes.Count(), 1);
  EXPECT_EQ(AppConfig.BaudRate, 19200);
  EXPECT_NE(ReadFile(IniPath()).find("BaudRate=19200"), std::string::npos);
}

// The outcomes of an address change as the status panel shows them: a text
// that fits the panel at the form's width, the whole of it in the tooltip,
// and a window that keeps its width.
TEST_F(MainWindowTest, AddressChangeTextsFitThePanel) {
  struct Case {
    const char* name;
    std::function<void(devsim::Options&)> setUp;
    int newAddr;
    const char* shown;
    QString whole;  // regular expression
  };
  const Case cases[] = {
      {"ok", [](devsim::Options&) {}, 6, "O.K. SN=1234 at 6",
       "^O\\.K\\. SN=1234 answers at 6, as before$"},
      {"in use",
       [](devsim::Options& o) {
         o.others.push_back({6, 0x2222});
       },
       6, "Not set: 6 is in use",
       "^Not set: address 6 is in use: Address 6 \\(0x06\\): SN=2222 Status=C000$"},
      {"kept", [](devsim::Options& o) { o.keepAddress = true; }, 6, "O.K.? none at 6",
       "^O\\.K\\. reported, but nothing answers at 6$"},
      {"no reply", [](devsim::Options& o) { o.noSetReply = true; }, 6, "Unconfirmed; SN=1234 at 6",
       "^Set not confirmed, but SN=1234 answers at 6$"},
      {"error", [](devsim::Options& o) { o.errorCode = 0x15; }, 1, "Error:15",
       "^Error:15<i>  \\(\\d\\.\\d{3} Sec</i>\\)$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows_.reset();
    sim_.reset();
    devsim::Options options;
    options.link = (Dir() / "ttyTQ4").string();
    c.setUp(options);
    sim_ = std::make_unique<devsim::Simulator>(options);
    const std::string port = sim_->Start();
    // The adapter by its own address: a second one on the line would answer a
    // broadcast together with it.
    TestMainWindowView& form = Start(port, "AdapterAddr=1\n");
    // Readouts stay with address 1 (the question after a change is tested
    // on its own).
    form.OnAskYesNoDefaultYes = [](const std::string&) { return false; };
    // The free check's three asks at a silent address, each a readout's
    // time-out: shortened, the simulator answers at once.
    form.Layer().Commands().ReadoutTimeout = 1.0L;
    const int width = form.width();
    WhenActive(windows_->SetAddrDialog.get(), [this, &c] {
      windows_->SetAddrDialog->SpinEditNewAddr->setValue(c.newAddr);
      QTest::mouseClick(windows_->SetAddrDialog->BitBtn1, Qt::LeftButton);
    });
    form.MenuItemSetNetAddr->trigger();
    QLabel* panel = form.StatusPanel(2);
    EXPECT_EQ(panel->text(), c.shown) << c.name;
    EXPECT_TRUE(QRegularExpression(c.whole).match(panel->toolTip()).hasMatch())
        << c.name << ": " << panel->toolTip().toStdString();
    EXPECT_EQ(panel->textFormat(), Qt::PlainText) << c.name;
    EXPECT_LE(panel->fontMetrics().horizontalAdvance(panel->text()), panel->contentsRect().width())
        << c.name;
    QApplication::processEvents();
    EXPECT_EQ(form.width(), width) << c.name;
    EXPECT_EQ(form.width(), kMainClientWidth) << c.name;
    if (c.newAddr == 6 && std::string(c.name) == "ok") {
      EXPECT_EQ(sim_->Address(), 6);
      EXPECT_EQ(LastNewAddr, 6);
    }
  }
  // A later text without more to say takes the tooltip away.
  windows_->Form().Layer().SetStatusText(2, "Read device info...");
  EXPECT_EQ(windows_->Form().StatusPanel(2)->toolTip(), QString());
}

// The longest texts panel 2 shows fit as well (the address changes that the
// simulator cannot bring about, and the readout's).
TEST_F(MainWindowTest, LongestStatusTextsFitThePanel) {
  TestMainWindowView& form = Start(port_);
  QLabel* panel = form.StatusPanel(2);
  for (const char* text :
       {"Not set: old address unknown", "Check 255 is free...", "Not set: 255 = broadcast",
        "Unconfirmed; SN=FFFF at 255", "O.K.? SN=FFFF at 255?", "O.K.? Error:FF at 255",
        "Read device info..."}) {
    form.Layer().SetStatusText(2, text);
    EXPECT_LE(panel->fontMetrics().horizontalAdvance(panel->text()), panel->contentsRect().width())
        << text;
  }
}

TEST_F(MainWindowTest, HelpBoxAsksWithFourButtons) {
  TestMainWindowView& form = Start(port_);
  QString text;
  QStringList buttons;  // left to right
  QTimer::singleShot(100, &form, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    text = box->text();
    QList<QAbstractButton*> list = box->buttons();
    std::sort(list.begin(), list.end(), [](QAbstractButton* a, QAbstractButton* b) {
      return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    for (QAbstractButton* b : list) buttons << b->text().remove(QLatin1Char('&'));
    box->done(QMessageBox::Ignore);
  });
  form.Layer().Help1Click();
  EXPECT_EQ(text, "Конфигуратор для KTQ9 и KTQ4 ");
  EXPECT_EQ(buttons, QStringList({"Yes", "Abort", "Retry", "Ignore"}));
}

TEST_F(MainWindowTest, FormGeometryAndTimer) {
  TestMainWindowView& form = Start(port_);
  // The layout settles through the event queue.
  WaitUntil([&] { return form.Memo1->size() == QSize(kMainClientWidth, 276); });
  // Client area 646 x 335 below the menu: report pane 646 x 276, bottom bar
  // 40 high, status bar 19 high with panels 200 and 80 wide.
  EXPECT_EQ(form.centralWidget()->width(), kMainClientWidth);
  EXPECT_EQ(form.height() - form.MainMenu1->height(), 335);
  EXPECT_EQ(form.Memo1->size(), QSize(kMainClientWidth, 276));
  EXPECT_EQ(form.Panel1->height(), 40);
  EXPECT_EQ(form.StatusBar1->height(), 19);
  EXPECT_EQ(form.StatusPanel(0)->width(), 200);
  EXPECT_EQ(form.StatusPanel(1)->width(), 80);
  EXPECT_EQ(form.Timer1->interval(), 50);
  EXPECT_TRUE(form.Timer1->isActive());
  // The log-file panel is in sight whole at the default size, and stretches
  // with the window: its edit grows, "Enable Log" keeps to the right end.
  EXPECT_EQ(form.Panel10->geometry(), QRect(306, 4, 337, 33));
  EXPECT_EQ(form.Panel10->visibleRegion().boundingRect().width(), 337);
  form.resize(kMainClientWidth + 100, form.height());
  WaitUntil([&] { return form.Panel10->width() == 437; });
  EXPECT_EQ(form.Panel10->geometry(), QRect(306, 4, 437, 33));
  EXPECT_EQ(form.EditLogFileName->width(), 305);
  EXPECT_EQ(form.chbLogFile->x(), 358);
}

TEST_F(MainWindowTest, SettingsWriteFailureIsReportedAndTheProgramGoesOn) {
  TestMainWindowView& form = Start(port_);
  std::vector<std::string> boxes;
  form.OnErrorBox = [&](const std::string& message) { boxes.push_back(message); };
  // A directory where the file should be: no save can replace it.
  fs::remove(IniPath());
  fs::create_directory(IniPath());
  form.EditRQInterval->setText("7");
  ASSERT_EQ(boxes.size(), 1U);
  EXPECT_EQ(boxes[0], "Unable to write to " + IniPath().string());
  EXPECT_EQ(AppConfig.Interval, 7.0L);
  EXPECT_EQ(form.Layer().State().RequestInterval, 7.0L);
}

// Closing the window while a command waits for the device ends the wait at
// once, as a time-out: the late reply is not waited for, no address dialog
// follows, and the port is free for the next copy of the program once the
// window goes.
TEST_F(MainWindowTest, ClosingTheWindowEndsARunningCommandAtOnce) {
  struct Case {
    const char* name;
    std::function<void(TestMainWindowView&)> command;
  };
  const Case cases[] = {
      {"readout", [](TestMainWindowView& form) { form.Layer().btnRQClick(); }},
      {"address change", [](TestMainWindowView& form) { form.Layer().MenuItemSetNetAddrClick(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh line, so no late reply of the case before can arrive.
    sim_->Stop();
    port_ = sim_->Start();
    sim_->ClearRequests();
    // Longer than the 1 s of the address read, shorter than the readout's 5 s.
    sim_->SetReplyDelayMs(1500);
    TestMainWindowView& form = Start(port_);
    form.Timer1->stop();
    // Closes the window once the device has the request; cancels the address
    // dialog should it show.
    bool dialogShown = false;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      if (form.isVisible() && sim_->RequestCount() == 1) form.close();
      if (windows_->SetAddrDialog->isVisible()) {
        dialogShown = true;
        windows_->SetAddrDialog->Dialog().BitBtn2Click();
      }
    });
    probe.start();
    c.command(form);
    probe.stop();
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.Layer().State().IoBusy);
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(sim_->RequestCount(), 1U);
    if (std::string(c.name) == "readout") {
      EXPECT_TRUE(form.Memo1->toPlainText().endsWith(": Timeout."))
          << form.Memo1->toPlainText().toStdString();
    }
    windows_.reset();
    TPort next;
    next.Settings().SetPortName(port_);
    next.SetActive(true);
    EXPECT_TRUE(next.Active());
  }
}

TEST_F(MainWindowTest, ExitClosesTheWindow) {
  TestMainWindowView& form = Start(port_);
  ASSERT_TRUE(form.isVisible());
  form.Exit1->trigger();
  EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace tq4::uitest
