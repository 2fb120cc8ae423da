// "Find adapters…" in the Settings menu, against a simulated line with
// several adapters: the scan lists what answers while the window keeps
// handling its messages, Cancel ends it, and the adapter chosen becomes the
// configured adapter address, saved. Also the window's yes/no question
// before an address change that would send 0xFF as the old address.
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>

#include "TestWindows.h"
#include "UiTest.h"
#include "app/AppState.h"
#include "app/rcfile.h"
#include "devsim/Simulator.h"
#include "ui/qt/FindAdaptersDialogView.h"

namespace tq4::uitest {
namespace {

using namespace std::chrono_literals;

class FindAdaptersTest : public UiTest {
 protected:
  void TearDown() override {
    windows_.reset();
    sim_.reset();
    UiTest::TearDown();
  }

  // Starts the program on a line with `options`' adapters.
  TestMainWindowView& Start(const devsim::Options& line) {
    devsim::Options options = line;
    options.link = (Dir() / "ttyTQ4").string();
    sim_ = std::make_unique<devsim::Simulator>(options);
    const std::string port = sim_->Start();
    WriteFile(IniPath(), "[LINK]\nComPort=" + port + "\nBaudRate=19200\nAdapterAddr=0x05\n");
    windows_ = std::make_unique<TestWindows>();
    EXPECT_EQ(StartUp(ExePath().string(), *windows_), "");
    windows_->Form().show();
    return windows_->Form();
  }

  // Calls `act` with the dialog once it is showing (within Scaled(5 s)).
  static void WithDialog(const std::function<void(qt::FindAdaptersDialogView&)>& act) {
    WithDialogBy(act, std::chrono::steady_clock::now() + test::Scaled(5s));
  }
  static void WithDialogBy(const std::function<void(qt::FindAdaptersDialogView&)>& act,
                           std::chrono::steady_clock::time_point deadline) {
    auto* dialog = qobject_cast<qt::FindAdaptersDialogView*>(QApplication::activeModalWidget());
    if (dialog == nullptr && std::chrono::steady_clock::now() < deadline) {
      QTimer::singleShot(10, [act, deadline] { WithDialogBy(act, deadline); });
      return;
    }
    ASSERT_NE(dialog, nullptr);
    act(*dialog);
  }

  std::unique_ptr<devsim::Simulator> sim_;
  std::unique_ptr<TestWindows> windows_;
};

TEST_F(FindAdaptersTest, ListsTheAdaptersAndSavesTheOneChosen) {
  devsim::Options line;
  line.address = 3;
  line.serial = 0x1111;
  line.others = {{7, 0x2222, 0xC000, 0}, {9, 0x3333, 0xC000, 0}, {9, 0x4444, 0xC000, 0}};
  TestMainWindowView& form = Start(line);
  form.Layer().Commands().ReadoutTimeout = 1.0L;  // the garbled 9's second ask
  QStringList listed;
  QString summary;
  int ticksDuringScan = 0;
  WithDialog([&](qt::FindAdaptersDialogView& dlg) {
    dlg.SpinEditFrom->setValue(0);
    dlg.SpinEditTo->setValue(12);
    // The window keeps its messages going meanwhile: its timer ticks.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { ticksDuringScan += dlg.Dialog().Scanning() ? 1 : 0; });
    ticker.start(20);
    QTest::mouseClick(dlg.BtnStart, Qt::LeftButton);  // returns when the scan is over
    ticker.stop();
    for (int i = 0; i < dlg.ListAdapters->count(); ++i) listed << dlg.ListAdapters->item(i)->text();
    // The adapter at 3 comes after 7 when its reply came late and it was
    // asked again; the damaged reply, asked again last, is listed last.
    const int at7 = listed.indexOf("Address 7 (0x07): SN=2222 Status=C000");
    ASSERT_GE(at7, 0);
    summary = dlg.LabelProgress->text();
    // The first adapter is current and selected, the list has the focus and
    // "Use this address" is the default button.
    EXPECT_EQ(dlg.ListAdapters->currentRow(), 0);
    EXPECT_TRUE(dlg.ListAdapters->item(0)->isSelected());
    EXPECT_TRUE(dlg.BtnUse->isEnabled());
    EXPECT_TRUE(dlg.BtnUse->isDefault());
    EXPECT_FALSE(dlg.BtnStart->isDefault());
    EXPECT_EQ(QApplication::focusWidget(), dlg.ListAdapters);
    // A damaged reply cannot be chosen; an adapter can.
    QTest::mouseClick(dlg.ListAdapters->viewport(), Qt::LeftButton, {},
                      dlg.ListAdapters->visualItemRect(dlg.ListAdapters->item(2)).center());
    EXPECT_EQ(dlg.ListAdapters->currentRow(), 2);
    EXPECT_FALSE(dlg.BtnUse->isEnabled());
    QTest::mouseClick(dlg.ListAdapters->viewport(), Qt::LeftButton, {},
                      dlg.ListAdapters->visualItemRect(dlg.ListAdapters->item(at7)).center());
    EXPECT_TRUE(dlg.BtnUse->isEnabled());
    QTest::mouseClick(dlg.BtnUse, Qt::LeftButton);
  });
  form.MenuItemFindAdapters->trigger();

  ASSERT_EQ(listed.size(), 3);
  std::sort(listed.begin(), listed.begin() + 2);
  EXPECT_EQ(listed, (QStringList{"Address 3 (0x03): SN=1111 Status=C000",
                                 "Address 7 (0x07): SN=2222 Status=C000",
                                 "something answers at 9 but the reply is damaged"}));
  EXPECT_EQ(summary, "2 adapters, 1 damaged reply at 0..12");
  EXPECT_GT(ticksDuringScan, 0);
  // Each address once, then the garbled one (9) asked again. Which others are
  // asked again depends on the machine's pace (a reply heard late), so only
  // the range is checked: nothing outside 0..12 is ever asked.
  const std::vector<std::string> requests = sim_->Requests();
  ASSERT_GE(requests.size(), 14U);
  for (std::size_t a = 0; a <= 12; ++a) {
    EXPECT_EQ(static_cast<std::uint8_t>(requests[a][0]), a);
  }
  std::vector<int> again;
  for (std::size_t k = 13; k < requests.size(); ++k) {
    again.push_back(static_cast<std::uint8_t>(requests[k][0]));
  }
  EXPECT_GE(std::count(again.begin(), again.end(), 9), 1);
  EXPECT_LE(*std::max_element(again.begin(), again.end()), 12);
  EXPECT_FALSE(form.Layer().State().IoBusy);
  // The choice is the configured adapter address, in the file too.
  EXPECT_EQ(AppConfig.AdapterAddr, 7);
  AppConfig = TAppConfig{};
  LoadSettings();
  EXPECT_EQ(AppConfig.AdapterAddr, 7);
  // Readouts now go to it.
  sim_->ClearRequests();
  QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
  ASSERT_EQ(sim_->RequestCount(), 1U);
  EXPECT_EQ(static_cast<std::uint8_t>(sim_->Requests()[0][0]), 7);
}

// The keys after a scan: the first adapter is current, Down and Up move,
// Enter uses the entry selected; a single adapter is used with Enter alone;
// a double click uses. The damaged reply is listed last; the order of the
// two adapters depends on whether one was asked again, so the address
// expected is the one of the entry the keys reach.
TEST_F(FindAdaptersTest, KeysAndDoubleClickChooseAfterTheScan) {
  struct Case {
    const char* name;
    int from, to;
    std::vector<Qt::Key> keys;  // pressed once the scan is over
    bool doubleClickSecond;
    int row;  // the entry used; -1: none, the dialog stays open
  };
  const Case cases[] = {
      {"a single adapter, Enter", 4, 6, {Qt::Key_Return}, false, 0},
      {"Down, Enter", 0, 12, {Qt::Key_Down, Qt::Key_Return}, false, 1},
      {"Down, Down, Up, Enter",
       0,
       12,
       {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Enter},
       false,
       1},
      {"Down onto the damaged reply, Enter",
       0,
       12,
       {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return},
       false,
       -1},
      {"a double click", 0, 12, {}, true, 1},
  };
  for (const Case& c : cases) {
    devsim::Options line;
    line.address = 5;
    line.others = {{7, 0x2222, 0xC000, 0}, {9, 0x3333, 0xC000, 0}, {9, 0x4444, 0xC000, 0}};
    TestMainWindowView& form = Start(line);
    // The garbled address 9 is asked again with a readout's time-out; a
    // short one will do, the adapters answer at once.
    form.Layer().Commands().ReadoutTimeout = 1.0L;
    bool open = true;
    int expected = -1;
    WithDialog([&](qt::FindAdaptersDialogView& dlg) {
      dlg.SpinEditFrom->setValue(c.from);
      dlg.SpinEditTo->setValue(c.to);
      QTest::mouseClick(dlg.BtnStart, Qt::LeftButton);
      EXPECT_EQ(dlg.ListAdapters->currentRow(), 0) << c.name;
      expected = dlg.Dialog().EntryAddress(c.row);
      for (const Qt::Key k : c.keys) QTest::keyClick(QApplication::focusWidget(), k);
      if (c.doubleClickSecond) {
        const QPoint at = dlg.ListAdapters->visualItemRect(dlg.ListAdapters->item(1)).center();
        QTest::mouseClick(dlg.ListAdapters->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(dlg.ListAdapters->viewport(), Qt::LeftButton, {}, at);
      }
      open = dlg.isVisible();
      if (open) QTest::keyClick(&dlg, Qt::Key_Escape);
    });
    form.MenuItemFindAdapters->trigger();
    EXPECT_EQ(open, c.row < 0) << c.name;
    if (c.row >= 0) {
      EXPECT_TRUE(expected == 5 || expected == 7) << c.name << ": " << expected;
    }
    EXPECT_EQ(AppConfig.AdapterAddr, c.row < 0 ? 5 : expected) << c.name;
    windows_.reset();
    sim_.reset();
    AppConfig = TAppConfig{};
  }
}

// A scan that finds nothing leaves Start the default button with the focus:
// Enter scans again.
TEST_F(FindAdaptersTest, EnterScansAgainWhenNothingAnswers) {
  devsim::Options line;
  line.address = 5;
  TestMainWindowView& form = Start(line);
  std::size_t afterFirst = 0;
  WithDialog([&](qt::FindAdaptersDialogView& dlg) {
    dlg.SpinEditFrom->setValue(0);
    dlg.SpinEditTo->setValue(2);
    QTest::mouseClick(dlg.BtnStart, Qt::LeftButton);
    EXPECT_EQ(dlg.LabelProgress->text(), "Nothing answers at 0..2");
    EXPECT_TRUE(dlg.BtnStart->isDefault());
    EXPECT_FALSE(dlg.BtnUse->isDefault());
    EXPECT_EQ(QApplication::focusWidget(), dlg.BtnStart);
    afterFirst = sim_->RequestCount();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // returns after the scan
    QTest::keyClick(&dlg, Qt::Key_Escape);
  });
  form.MenuItemFindAdapters->trigger();
  EXPECT_GT(afterFirst, 0U);
  EXPECT_GE(sim_->RequestCount(), 2 * afterFirst);
}

TEST_F(FindAdaptersTest, CancelEndsTheScanAndClosingChangesNothing) {
  devsim::Options line;
  line.silent = true;
  TestMainWindowView& form = Start(line);
  QString summary;
  bool beeped = false;
  std::size_t sentAtCancel = 0;
  QTimer whileScanning;
  WithDialog([&](qt::FindAdaptersDialogView& dlg) {
    // Cancel pressed, and Request clicked, while the scan runs: once the
    // simulator has seen a few of its requests.
    whileScanning.setInterval(10);
    QObject::connect(&whileScanning, &QTimer::timeout, [&] {
      if (sim_->RequestCount() < 3) return;
      whileScanning.stop();
      const int before = form.BeepCount;
      QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
      beeped = form.BeepCount == before + 1;
      // The addresses asked so far, as the progress line counts them: the
      // simulator may not have read the latest requests yet on a loaded
      // machine.
      const QString progress = dlg.LabelProgress->text();
      const int open = static_cast<int>(progress.indexOf('('));
      sentAtCancel = progress.mid(open + 1).section(' ', 0, 0).toUInt();
      QTest::mouseClick(dlg.BtnCancel, Qt::LeftButton);
    });
    whileScanning.start();
    QTest::mouseClick(dlg.BtnStart, Qt::LeftButton);
    summary = dlg.LabelProgress->text();
    EXPECT_TRUE(dlg.isVisible());  // the first Cancel ends the scan only
    QTest::mouseClick(dlg.BtnCancel, Qt::LeftButton);
  });
  form.MenuItemFindAdapters->trigger();
  EXPECT_TRUE(summary.startsWith("Cancelled after ")) << summary.toStdString();
  EXPECT_TRUE(beeped);
  // The scan stops at once: at most the request already under way follows the
  // addresses asked at Cancel (a silent line is scanned at a few tens of
  // addresses a second, so a fixed count would depend on the machine's pace).
  EXPECT_GT(sentAtCancel, 0U);
  EXPECT_LE(sim_->RequestCount(), sentAtCancel + 1);
  EXPECT_LT(sim_->RequestCount(), 255U);
  EXPECT_EQ(AppConfig.AdapterAddr, 5);
  EXPECT_FALSE(form.Layer().State().IoBusy);
}

// The address change asks before it sends 0xFF as the old address; the
// question's default answer is no, and no sends nothing.
TEST_F(FindAdaptersTest, AddressChangeAsksBeforeSendingFF) {
  devsim::Options line;
  line.silent = true;
  TestMainWindowView& form = Start(line);
  WhenActive(windows_->SetAddrDialog.get(), [this] {
    windows_->SetAddrDialog->SpinEditNewAddr->setValue(6);
    QTest::mouseClick(windows_->SetAddrDialog->BitBtn1, Qt::LeftButton);
  });
  QString question;
  bool defaultIsNo = false;
  std::function<void()> answer = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      QTimer::singleShot(10, answer);
      return;
    }
    question = box->text();
    defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
    QTest::keyClick(box, Qt::Key_Return);  // the default
  };
  QTimer::singleShot(10, answer);
  form.MenuItemSetNetAddr->trigger();
  EXPECT_TRUE(question.contains("old address 0xFF")) << question.toStdString();
  EXPECT_TRUE(defaultIsNo);
  EXPECT_EQ(form.StatusPanel(2)->toolTip(), "Not set: the old address is unknown");
  EXPECT_EQ(sim_->RequestCount(), 1U);  // the read of the address only
}

}  // namespace
}  // namespace tq4::uitest
