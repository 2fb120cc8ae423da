// What the main window says beyond the report against the simulated adapter:
// the status bar tells what a readout that gave no report heard, the port
// and adapter in use, a data log that cannot be written; after an address
// change the readouts may follow the adapter; the free check before a set
// shows its progress and can be cancelled; Copy takes the whole report; and
// the window's place is kept in the settings file.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "TestWindows.h"
#include "UiTest.h"
#include "app/rcfile.h"
#include "devsim/Simulator.h"
#include "link/DeviceCommands.h"
#include "ui/SetAddrDialog.h"

namespace tq4::uitest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MainWindowSaysTest : public UiTest {
 protected:
  void TearDown() override {
    windows_.reset();
    sim_.reset();
    UiTest::TearDown();
  }

  // Starts the simulator with `options` and the program on its line, with
  // `extra` keys in [LINK].
  TestMainWindowView& Start(devsim::Options options, const std::string& extra = "") {
    windows_.reset();
    sim_.reset();
    options.link = (Dir() / "ttyTQ4").string();
    sim_ = std::make_unique<devsim::Simulator>(options);
    sim_->OnRequest = [this](const std::string& payload) {
      const std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(payload);
    };
    const std::string port = sim_->Start();
    WriteFile(IniPath(), "[LINK]\nComPort=" + port + "\nBaudRate=19200\n" + extra);
    windows_ = std::make_unique<TestWindows>();
    EXPECT_EQ(StartUp(ExePath().string(), *windows_), "");
    windows_->Form().show();
    return windows_->Form();
  }

  // The commands (first byte after the two addresses) that reached the
  // simulator, in order.
  std::vector<int> Commands() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int> commands;
    for (const std::string& r : requests_) {
      if (r.size() >= 3) commands.push_back(static_cast<unsigned char>(r[2]));
    }
    return commands;
  }

  // Runs an address change to `newAddr` from the address dialog.
  void ChangeAddress(TestMainWindowView& form, int newAddr) {
    WhenActive(windows_->SetAddrDialog.get(), [this, newAddr] {
      windows_->SetAddrDialog->SpinEditNewAddr->setValue(newAddr);
      QTest::mouseClick(windows_->SetAddrDialog->BitBtn1, Qt::LeftButton);
    });
    form.MenuItemSetNetAddr->trigger();
  }

  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<TestWindows> windows_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A readout that ends without a report: the report's own line stays as it
// was, and panel 2 says what came back, the tooltip which adapter, port and
// rate were asked and what to try.
TEST_F(MainWindowSaysTest, ReadoutWithoutReportSaysWhatCameBack) {
  struct Case {
    const char* name;
    std::function<void(devsim::Options&)> setUp;
    const char* report;   // the end of the report line
    const char* shown;    // panel 2
    const char* tooltip;  // a part of panel 2's tooltip
  };
  const Case cases[] = {
      {"silent", [](devsim::Options& o) { o.silent = true; }, ": Timeout.",
       "No reply from 1 at 19200 baud", "nothing came back. Try Settings, Find adapters"},
      {"bad checksum", [](devsim::Options& o) { o.badChecksumEvery = 1; }, ": Timeout.",
       "1 damaged frame heard from 1",
       "1 damaged frame heard: a wrong checksum, or several adapters answering at once"},
      {"two adapters",
       [](devsim::Options& o) {
         o.address = 5;
         o.others.push_back({1, 0x3333});
         o.others.push_back({1, 0x4444});
       },
       ": Timeout.", "heard from 1", "several adapters answering at once"},
      {"short reply", [](devsim::Options& o) { o.readoutLength = 38; }, "Bab answer format.",
       "Reply of 38 bytes from 1", "the reply holds 38 bytes, not 39"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Options options;
    c.setUp(options);
    TestMainWindowView& form = Start(options, "AdapterAddr=1\n");
    form.Layer().Commands().ReadoutTimeout = 1.0L;
    form.MenuItemRequest->trigger();
    const QString report = form.Memo1->toPlainText();
    EXPECT_TRUE(report.contains(QString::fromLatin1(c.report)))
        << report.toStdString() << " / " << form.StatusPanel(2)->toolTip().toStdString();
    const QString shown = form.StatusPanelText(2);
    EXPECT_TRUE(shown.endsWith(QString::fromLatin1(c.shown)))
        << shown.toStdString() << " / " << form.StatusPanel(2)->toolTip().toStdString();
    const QString tip = form.StatusPanel(2)->toolTip();
    EXPECT_TRUE(tip.startsWith(QStringLiteral("Adapter 1 (0x01) on ") +
                               QString::fromStdString((Dir() / "ttyTQ4").string()) +
                               QStringLiteral(" at 19200 baud: ")))
        << tip.toStdString();
    EXPECT_TRUE(tip.contains(QString::fromLatin1(c.tooltip))) << tip.toStdString();
    QLabel* panel = form.StatusPanel(2);
    EXPECT_LE(panel->fontMetrics().horizontalAdvance(shown), panel->contentsRect().width());
  }
}

// Panel 0 names the port, its rate and the adapter, and says once the
// window holds the port open; the tooltip says it in words.
TEST_F(MainWindowSaysTest, PortAndAdapterInUseAreShown) {
  TestMainWindowView& form = Start({}, "AdapterAddr=1\n");
  EXPECT_EQ(form.StatusPanelText(0), "ttyTQ4 19200, 1");
  EXPECT_TRUE(form.StatusPanel(0)->toolTip().contains("not open now"))
      << form.StatusPanel(0)->toolTip().toStdString();
  form.MenuItemRequest->trigger();
  ASSERT_TRUE(WaitUntil([&] { return form.StatusPanelText(0) == "ttyTQ4 19200, 1, open"; }))
      << form.StatusPanelText(0).toStdString();
  const QString tip = form.StatusPanel(0)->toolTip();
  EXPECT_TRUE(tip.contains("this window holds it until it exits")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("Readouts ask adapter 1 (0x01).")) << tip.toStdString();
  QLabel* panel = form.StatusPanel(0);
  EXPECT_LE(panel->fontMetrics().horizontalAdvance(panel->text()), panel->contentsRect().width());
}

// After an address change from the adapter the readouts ask, the window
// asks (naming both addresses) whether they follow it; with AdapterAddr
// 0xFF, which reaches any address, nothing is asked.
TEST_F(MainWindowSaysTest, ReadoutsFollowTheAdapterWhenTheUserSaysSo) {
  struct Case {
    const char* name;
    const char* adapterAddr;
    bool answer;
    bool asked;
    int after;  // AdapterAddr after the change
  };
  const Case cases[] = {
      {"yes", "0x01", true, true, 6},
      {"no", "0x01", false, true, 1},
      {"broadcast", "0xFF", true, false, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMainWindowView& form = Start({}, std::string("AdapterAddr=") + c.adapterAddr + "\n");
    form.Layer().Commands().ReadoutTimeout = 1.0L;  // the free check's asks
    std::vector<std::string> questions;
    form.OnAskYesNoDefaultYes = [&](const std::string& q) {
      questions.push_back(q);
      return c.answer;
    };
    ChangeAddress(form, 6);
    ASSERT_EQ(sim_->Address(), 6);
    ASSERT_EQ(questions.size(), c.asked ? 1U : 0U);
    if (c.asked) {
      EXPECT_EQ(questions[0],
                "The adapter now answers at address 6. Readouts still ask address 1. Ask "
                "address 6 from now on?");
    }
    EXPECT_EQ(AppConfig.AdapterAddr, c.after);
    EXPECT_NE(
        ReadFile(IniPath()).find("AdapterAddr=0x" + HexByte(static_cast<std::uint8_t>(c.after))),
        std::string::npos);
    // The next readout asks where the settings say.
    form.MenuItemRequest->trigger();
    EXPECT_EQ(form.Memo1->toPlainText().contains("OK  SN=1234 Addr=0x06(6)"), c.after != 1)
        << form.Memo1->toPlainText().toStdString();
  }
}

// The free check before a set shows each ask in a box over the window; its
// Cancel ends the check and no set goes out.
TEST_F(MainWindowSaysTest, FreeCheckShowsProgressAndCancelSendsNoSet) {
  TestMainWindowView& form = Start({}, "AdapterAddr=1\n");
  form.OnAskYesNoDefaultYes = [](const std::string&) { return false; };
  QString seen;
  bool wasOver = false;
  std::function<void()> watch = [&] {
    auto* box = form.findChild<QDialog*>(QStringLiteral("Progress"));
    if (box == nullptr || !box->isVisible()) {
      QTimer::singleShot(20, &form, watch);
      return;
    }
    seen = box->findChild<QLabel*>()->text();
    wasOver = form.frameGeometry().intersects(box->frameGeometry());
    QTest::mouseClick(box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel),
                      Qt::LeftButton);
  };
  QTimer::singleShot(0, &form, watch);
  ChangeAddress(form, 6);
  EXPECT_EQ(seen, "Asking 6, 1 of 3...");
  EXPECT_TRUE(wasOver);
  EXPECT_EQ(form.StatusPanelText(2), "Not set: check cancelled");
  for (const int command : Commands()) EXPECT_NE(command, kCmdSetAddr);
  EXPECT_EQ(sim_->Address(), 1);
  EXPECT_FALSE(form.findChild<QDialog*>(QStringLiteral("Progress"))->isVisible());
}

// Copy (the menu, and Ctrl+C where nothing is selected) takes the whole
// report; Tab still leaves the pane.
TEST_F(MainWindowSaysTest, CopyTakesTheWholeReport) {
  TestMainWindowView& form = Start({}, "AdapterAddr=1\n");
  form.MenuItemRequest->trigger();
  ASSERT_TRUE(form.Memo1->toPlainText().contains("[ ][ ]  [X][X]"));
  QGuiApplication::clipboard()->clear();
  form.MenuItemCopyReport->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), form.Memo1->toPlainText());
  QGuiApplication::clipboard()->clear();
  form.Memo1->setFocus();
  QTest::keyClick(form.Memo1, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), form.Memo1->toPlainText());
  QTest::keyClick(form.Memo1, Qt::Key_Tab);
  EXPECT_FALSE(form.Memo1->hasFocus());
}

// A data log that cannot be written is said once in panel 2, the file and
// the reason in its tooltip; the readouts go on.
TEST_F(MainWindowSaysTest, UnwritableDataLogIsSaidOnce) {
  const std::string log = (Dir() / "missing" / "data.log").string();
  TestMainWindowView& form = Start({}, "AdapterAddr=1\n[LOG]\nLogFile=" + log + "\nEnableLog=1\n");
  form.MenuItemRequest->trigger();
  EXPECT_EQ(form.StatusPanelText(2), "Data log not written");
  EXPECT_EQ(
      form.StatusPanel(2)->toolTip().toStdString(),
      "Data log not written: " + log +
          ": it cannot be opened or written (missing folder, no access, disk full). The readout's "
          "line is lost.");
  form.MenuItemRequest->trigger();
  EXPECT_EQ(form.StatusPanelText(2), "");
  EXPECT_TRUE(form.Memo1->toPlainText().contains("OK  SN=1234"));
}

}  // namespace
}  // namespace tq4::uitest
