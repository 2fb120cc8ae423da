// The network address dialog, driven from inside its own message loop: what
// it shows of the old address, what it returns, and the address it offers
// next time.
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <functional>

#include "UiTest.h"
#include "ui/qt/SetAddrDialogView.h"

namespace tq4::uitest {
namespace {

class SetAddrTest : public UiTest {
 protected:
  // Runs the dialog for `oldAddr`, with `act` called from inside its loop.
  int Run(int oldAddr, const std::function<void()>& act) {
    WhenActive(&dlg_, act);
    return dlg_.Dialog().ExecuteSetAddr(oldAddr);
  }
  // Replaces the text of the new-address edit by typing `text`.
  void Type(const QString& text) {
    QLineEdit* edit = dlg_.SpinEditNewAddr->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(dlg_.SpinEditNewAddr, text);
  }
  // Types `text` into the new-address edit and presses "Установить".
  std::function<void()> Choose(const QString& text) {
    return [this, text] {
      Type(text);
      QTest::mouseClick(dlg_.BitBtn1, Qt::LeftButton);
    };
  }

  qt::SetAddrDialogView dlg_;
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

  EXPECT_EQ(Run(65535, [&] { look(), dlg_.BitBtn2->click(); }), DeviceHost::kAddrCancelled);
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
              DeviceHost::kAddrCancelled);
    EXPECT_EQ(LastNewAddr, 1);
    EXPECT_EQ(SetAddrState, kDialogFinished);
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

// The dialog opens with the focus in the new address and its text selected:
// what the user types replaces the offered address, and Enter sends exactly
// that (left in the old address, "6" + Enter sent the offered 1).
TEST_F(SetAddrTest, TypingAtOnceReplacesTheOfferedAddress) {
  for (const int offered : {1, 42}) {
    LastNewAddr = static_cast<std::uint8_t>(offered);
    QWidget* focus = nullptr;
    QString selected;
    const int result = Run(5, [&] {
      focus = dlg_.focusWidget();
      selected = dlg_.SpinEditNewAddr->findChild<QLineEdit*>()->selectedText();
      if (focus == nullptr) return dlg_.BitBtn2->click();
      QTest::keyClicks(focus, "6");
      QTest::keyClick(focus, Qt::Key_Return);
    });
    EXPECT_TRUE(focus == dlg_.SpinEditNewAddr ||
                focus == dlg_.SpinEditNewAddr->findChild<QLineEdit*>())
        << (focus != nullptr ? focus->objectName().toStdString() : "no focus");
    EXPECT_EQ(selected, QString::number(offered));
    EXPECT_EQ(result, 6);
    EXPECT_EQ(dlg_.SpinEditOldAddr->value(), 5);
  }
}

// Chosen again from the main window while it shows: the inner run ends the
// outer one, which returns "cancelled".
TEST_F(SetAddrTest, NestedRunEndsTheOuterOne) {
  int inner = -1;
  const int outer = Run(5, [&] { inner = Run(5, Choose("7")); });
  EXPECT_EQ(inner, 7);
  EXPECT_EQ(outer, DeviceHost::kAddrCancelled);
}

// A number typed outside 0..255 is brought into the range, not cut: the
// edit shows the bound once it loses the focus, and pressing "Установить"
// returns the bound whether or not the focus left the edit first.
TEST_F(SetAddrTest, OutOfRangeAddressIsClampedNotCut) {
  struct Case {
    const char* typed;
    int clamped;
  };
  const Case cases[] = {{"300", 255}, {"-5", 0}, {"256", 255}, {"99999", 255}, {"+7", 7}};
  for (const auto& c : cases) {
    QString shown;
    // Focus loss, as when another control takes the focus (sent directly: the
    // offscreen platform activates a dialog shown anew only the first time, and
    // an inactive window moves no focus), then the dialog is cancelled.
    Run(5, [&] {
      Type(c.typed);
      QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
      QCoreApplication::sendEvent(dlg_.SpinEditNewAddr, &out);
      shown = dlg_.SpinEditNewAddr->text();
      dlg_.BitBtn2->click();
    });
    EXPECT_EQ(shown, QString::number(c.clamped)) << c.typed;
    // The button pressed by mouse and by keyboard (Enter keeps the focus in the edit).
    EXPECT_EQ(Run(5, Choose(c.typed)), c.clamped) << c.typed;
    EXPECT_EQ(LastNewAddr, c.clamped) << c.typed;
    EXPECT_EQ(Run(5,
                  [&] {
                    Type(c.typed);
                    QTest::keyClick(dlg_.SpinEditNewAddr, Qt::Key_Return);
                  }),
              c.clamped)
        << c.typed;
  }
}

// A run shown while the dialog is minimised (chosen again from the main
// window) brings the dialog back to the screen.
TEST_F(SetAddrTest, ShowingAMinimisedDialogRestoresIt) {
  int inner = -1;
  bool minimisedInside = true;
  bool visibleInside = false;
  const int outer = Run(5, [&] {
    dlg_.showMinimized();
    inner = Run(5, [&] {
      minimisedInside = dlg_.isMinimized();
      visibleInside = dlg_.isVisible();
      Choose("9")();
    });
  });
  EXPECT_FALSE(minimisedInside);
  EXPECT_TRUE(visibleInside);
  EXPECT_EQ(inner, 9);
  EXPECT_EQ(outer, DeviceHost::kAddrCancelled);
}

}  // namespace
}  // namespace tq4::uitest
