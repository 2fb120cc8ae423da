// The network address dialog, driven from inside its own message loop: what
// it shows of the old address, what it returns, and the address it offers
// next time.
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <functional>

#include "UiTest.h"
#include "ui/SetAddr.h"

namespace tq4::uitest {
namespace {

class SetAddrTest : public UiTest {
 protected:
  // Runs the dialog for `oldAddr`, with `act` called from inside its loop.
  int Run(int oldAddr, const std::function<void()>& act) {
    WhenActive(&dlg_, act);
    return dlg_.ExecuteSetAddr(oldAddr);
  }
  // Types `text` into the new-address edit and presses "Установить".
  std::function<void()> Choose(const QString& text) {
    return [this, text] {
      QLineEdit* edit = dlg_.SpinEditNewAddr->findChild<QLineEdit*>();
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Delete);
      QTest::keyClicks(dlg_.SpinEditNewAddr, text);
      QTest::mouseClick(dlg_.BitBtn1, Qt::LeftButton);
    };
  }

  TfrmSetAddr dlg_;
};

TEST_F(SetAddrTest, ShowsTheOldAddressAndOffersTheLastNewOne) {
  int shownOld = -1;
  int offered = -1;
  QString info;
  const auto look = [&] {
    shownOld = dlg_.SpinEditOldAddr->value();
    offered = dlg_.SpinEditNewAddr->value();
    info = dlg_.LabelInfo1->text();
  };
  EXPECT_EQ(Run(37, [&] { look(), Choose("42")(); }), 42);
  EXPECT_EQ(shownOld, 37);
  EXPECT_EQ(info, " ");
  EXPECT_EQ(offered, 1);  // the first run offers 1
  EXPECT_EQ(LastNewAddr, 42);
  EXPECT_FALSE(dlg_.isVisible());

  EXPECT_EQ(Run(65535, [&] { look(), dlg_.BitBtn2->click(); }), TfrmSetAddr::kCancelled);
  EXPECT_EQ(shownOld, 255);
  EXPECT_EQ(info, "?");
  EXPECT_EQ(offered, 42);
  EXPECT_EQ(LastNewAddr, 42);
}

TEST_F(SetAddrTest, CancelCloseBoxAndEscapeReturnCancelled) {
  const std::function<void()> endings[] = {
      [this] { QTest::mouseClick(dlg_.BitBtn2, Qt::LeftButton); },
      [this] { dlg_.close(); },
      [this] { QTest::keyClick(&dlg_, Qt::Key_Escape); },
  };
  for (const auto& end : endings) {
    EXPECT_EQ(Run(5,
                  [&] {
                    dlg_.SpinEditNewAddr->setValue(99);
                    end();
                  }),
              TfrmSetAddr::kCancelled);
    EXPECT_EQ(LastNewAddr, 1);
    EXPECT_EQ(SetAddrState, 2);
  }
}

TEST_F(SetAddrTest, ReturnsEveryAddressAsChosen) {
  struct Case {
    const char* typed;
    int result;
  };
  // The warned-about addresses are not refused; an emptied edit reads as 0.
  const Case cases[] = {{"0", 0}, {"160", 160}, {"255", 255}, {"", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(Run(5, Choose(c.typed)), c.result) << c.typed;
    EXPECT_EQ(LastNewAddr, c.result) << c.typed;
  }
}

// Chosen again from the main window while it shows: the inner run ends the
// outer one, which returns "cancelled".
TEST_F(SetAddrTest, NestedRunEndsTheOuterOne) {
  int inner = -1;
  const int outer = Run(5, [&] { inner = Run(5, Choose("7")); });
  EXPECT_EQ(inner, 7);
  EXPECT_EQ(outer, TfrmSetAddr::kCancelled);
}

}  // namespace
}  // namespace tq4::uitest
