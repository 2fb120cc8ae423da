// The COM port dialog, driven from inside its own message loop: what it shows
// of a port, what OK, Cancel, closing and Close Port do, the data-bits clamp,
// and the list of serial devices.
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "UiTest.h"
#include "devsim/Simulator.h"
#include "port/Port_new.h"
#include "port/SerialDeviceList.h"
#include "ui/qt/PortSettingDialogView.h"

namespace tq4::uitest {
namespace {

class PortSettingTest : public UiTest {
 protected:
  // Runs the dialog on port_, with `act` called from inside its loop.
  void Run(const std::function<void()>& act) {
    WhenActive(&dlg_, act);
    dlg_.Dialog().ExecutePortSetting(port_);
  }

  qt::PortSettingDialogView dlg_;
  TPort port_;
};

TEST_F(PortSettingTest, ShowsThePortWithDataBitsClamped) {
  struct Case {
    int dataBits;
    TStopBits stop;
    TParitys parity;
    int dataIndex, stopIndex, parityIndex;
  };
  const Case cases[] = {
      {8, TStopBits::One, TParitys::None, 4, 0, 0},
      {9, TStopBits::OneAndHalf, TParitys::Odd, 4, 1, 1},
      {3, TStopBits::Two, TParitys::Even, 0, 2, 2},
      {0, TStopBits::Two, TParitys::Mark, 0, 2, 3},
      {5, static_cast<TStopBits>(7), TParitys::Space, 1, 2, 4},
  };
  for (const auto& c : cases) {
    port_.Settings().SetPortName("COM7");
    port_.Settings().SetBaudRate(57600);
    port_.Settings().SetDataBits(static_cast<std::uint8_t>(c.dataBits));
    port_.Settings().SetStopBits(c.stop);
    port_.Settings().SetParity(c.parity);
    dlg_.CheckBoxRTSCTS->setEnabled(true);
    dlg_.CheckBoxRTSCTS->setChecked(true);
    dlg_.Dialog().FillPortSetting(port_);
    EXPECT_EQ(dlg_.DataBitsIndex(), c.dataIndex) << c.dataBits;
    EXPECT_EQ(dlg_.StopBitsIndex(), c.stopIndex) << c.dataBits;
    EXPECT_EQ(dlg_.ParityIndex(), c.parityIndex) << c.dataBits;
    EXPECT_EQ(dlg_.ComboBoxCOM->currentText(), "COM7");
    EXPECT_EQ(dlg_.ComboBoxBAUD->currentText(), "57600");
    EXPECT_FALSE(dlg_.CheckBoxRTSCTS->isChecked());
    EXPECT_FALSE(dlg_.CheckBoxRTSCTS->isEnabled());
    EXPECT_FALSE(dlg_.CheckBoxXonXoff->isChecked());
    EXPECT_FALSE(dlg_.CheckBoxXonXoff->isEnabled());
    EXPECT_FALSE(dlg_.BitBtnClosePort->isEnabled());
  }
}

TEST_F(PortSettingTest, OkAppliesTheControls) {
  struct Case {
    const char* name;
    const char* baud;
    const char* storedName;
    int storedBaud;
  };
  const Case cases[] = {
      {"com3", "9600", "COM3", 9600},
      {"com3", "abc", "COM3", 4800},                // not a number: the rate stays
      {"com3", "", "COM3", 4800},                   // empty: the rate stays
      {"/dev/ttyUSB0", "0", "/dev/ttyUSB0", 4800},  // a path keeps its case
  };
  for (const auto& c : cases) {
    port_.Settings().SetBaudRate(4800);
    Run([&] {
      dlg_.ComboBoxCOM->setCurrentText(c.name);
      dlg_.ComboBoxBAUD->setCurrentText(c.baud);
      dlg_.RadioGrpDataBitsItem3->setChecked(true);
      dlg_.RadioGrpParityItem2->setChecked(true);
      dlg_.RadioGrpStopBitsItem2->setChecked(true);
      QTest::mouseClick(dlg_.BitOK, Qt::LeftButton);
    });
    EXPECT_EQ(port_.Settings().PortName(), c.storedName);
    EXPECT_EQ(port_.Settings().BaudRate(), c.storedBaud) << c.baud;
    EXPECT_EQ(port_.Settings().DataBits(), 7);
    EXPECT_EQ(port_.Settings().Parity(), TParitys::Even);
    EXPECT_EQ(port_.Settings().StopBits(), TStopBits::Two);
    EXPECT_FALSE(port_.Active());
    EXPECT_EQ(PortSettingState, kDialogFinished);
    EXPECT_FALSE(dlg_.isVisible());
  }
}

TEST_F(PortSettingTest, CancelAndCloseBoxChangeNothing) {
  port_.Settings().SetPortName("COM2");
  const std::function<void()> endings[] = {
      [this] { QTest::mouseClick(dlg_.BitBtnCancel, Qt::LeftButton); },
      [this] { dlg_.close(); },
      [this] { QTest::keyClick(&dlg_, Qt::Key_Escape); },
  };
  for (const auto& end : endings) {
    Run([&] {
      dlg_.ComboBoxCOM->setCurrentText("COM9");
      dlg_.ComboBoxBAUD->setCurrentText("300");
      dlg_.RadioGrpDataBitsItem0->setChecked(true);
      end();
    });
    EXPECT_EQ(port_.Settings().PortName(), "COM2");
    EXPECT_EQ(port_.Settings().DataBits(), 8);
    EXPECT_EQ(PortSettingState, kDialogFinished);
    EXPECT_FALSE(dlg_.isVisible());
  }
}

// Qt may deliver the shown window's activation after the click that ended the
// run (a loaded machine): the run still ends, and stays ended.
TEST_F(PortSettingTest, ALateActivationDoesNotReviveAFinishedRun) {
  bool finishedAfterActivation = false;
  Run([this, &finishedAfterActivation] {
    QTest::mouseClick(dlg_.BitBtnCancel, Qt::LeftButton);
    dlg_.activateWindow();
    QEvent activation(QEvent::ActivationChange);
    QCoreApplication::sendEvent(&dlg_, &activation);
    finishedAfterActivation = PortSettingState == kDialogFinished;
    // Were the run revived, this ends it, so the test fails instead of hanging.
    QTimer::singleShot(test::Scaled(std::chrono::seconds(5)), &dlg_,
                       [this] { dlg_.Dialog().BitBtnCancelClick(); });
  });
  EXPECT_TRUE(finishedAfterActivation);
  EXPECT_FALSE(dlg_.isVisible());
}

// A run after a finished one starts afresh even though the state was left
// at 2 and Qt activates the window only later.
TEST_F(PortSettingTest, EachRunStartsRunning) {
  Run([this] { dlg_.Dialog().BitBtnCancelClick(); });
  ASSERT_EQ(PortSettingState, kDialogFinished);
  bool ranInside = false;
  Run([&] {
    ranInside = true;
    dlg_.Dialog().BitBtnCancelClick();
  });
  EXPECT_TRUE(ranInside);
}

// A second run from inside the first (the menu item chosen again): when the
// inner one finishes, the outer one ends too.
TEST_F(PortSettingTest, NestedRunEndsTheOuterOne) {
  bool innerDone = false;
  Run([&] {
    QTimer::singleShot(50, &dlg_, [this] { dlg_.Dialog().BitBtnCancelClick(); });
    dlg_.Dialog().ExecutePortSetting(port_);
    innerDone = true;
  });
  EXPECT_TRUE(innerDone);
  EXPECT_EQ(PortSettingState, kDialogFinished);
}

// Chosen again while minimised, the dialog comes back on screen; its title
// bar offers only the close box, whatever the window manager adds by default.
TEST_F(PortSettingTest, ShowingRestoresAMinimisedDialogWithoutMinMaxButtons) {
  bool minimisedInside = true;
  Qt::WindowFlags shown;
  Run([&] {
    dlg_.showMinimized();
    Run([&] {
      minimisedInside = dlg_.isMinimized();
      shown = dlg_.windowHandle()->flags();
      dlg_.Dialog().BitBtnCancelClick();
    });
  });
  EXPECT_FALSE(minimisedInside);
  for (const Qt::WindowFlags flags : {dlg_.windowFlags(), shown}) {
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
  }
}

class PortSettingOpenTest : public PortSettingTest {
 protected:
  void SetUp() override {
    PortSettingTest::SetUp();
    devsim::Options options;
    options.link = (Dir() / "ttyTQ4").string();
    sim_ = std::make_unique<devsim::Simulator>(options);
    port_.Settings().SetPortName(sim_->Start());
    port_.Settings().SetBaudRate(9600);
    port_.SetActive(true);
    ASSERT_TRUE(port_.Active());
  }
  void TearDown() override {
    port_.SetActive(false);
    sim_.reset();
    PortSettingTest::TearDown();
  }
  std::unique_ptr<devsim::Simulator> sim_;
};

TEST_F(PortSettingOpenTest, OkReopensAnOpenPortWithTheNewRate) {
  Run([this] {
    EXPECT_TRUE(dlg_.BitBtnClosePort->isEnabled());
    dlg_.ComboBoxBAUD->setCurrentText("19200");
    QTest::mouseClick(dlg_.BitOK, Qt::LeftButton);
  });
  EXPECT_EQ(port_.Settings().BaudRate(), 19200);
  EXPECT_TRUE(port_.Active());
}

TEST_F(PortSettingOpenTest, ClosePortClosesAndKeepsRefillingUntilOk) {
  Run([this] {
    QTest::mouseClick(dlg_.BitBtnClosePort, Qt::LeftButton);
    QTimer::singleShot(100, &dlg_, [this] {
      EXPECT_FALSE(port_.Active());
      EXPECT_FALSE(dlg_.BitBtnClosePort->isEnabled());
      EXPECT_EQ(PortSettingState, kPortSettingClosePort);
      // A change made now is replaced by the port's settings on the next pass.
      dlg_.ComboBoxBAUD->setCurrentText("300");
      QTimer::singleShot(100, &dlg_, [this] {
        EXPECT_EQ(dlg_.ComboBoxBAUD->currentText(), "9600");
        QTest::mouseClick(dlg_.BitOK, Qt::LeftButton);
      });
    });
  });
  EXPECT_EQ(port_.Settings().BaudRate(), 9600);
  EXPECT_FALSE(port_.Active());
}

TEST(SerialDeviceList, ListsRealUartsUsbAcmAndById) {
  const fs::path root = fs::temp_directory_path() / ("tq4_devlist_" + std::to_string(getpid()));
  fs::remove_all(root);
  for (const char* dir :
       {"dev/serial/by-id", "sys/class/tty/ttyS0", "sys/class/tty/ttyS1", "sys/class/tty/ttyS10"}) {
    fs::create_directories(root / dir);
  }
  for (const char* dev :
       {"ttyS0", "ttyS1", "ttyS10", "ttyUSB1", "ttyUSB0", "ttyACM0", "tty1", "ttyUSB"}) {
    WriteFile(root / "dev" / dev, "");
  }
  WriteFile(root / "sys/class/tty/ttyS0/type", "4\n");
  WriteFile(root / "sys/class/tty/ttyS1/type", "0\n");  // no UART behind it
  WriteFile(root / "sys/class/tty/ttyS10/type", "4\n");
  // Each stable name beside its device; one whose device is gone at the end.
  fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
  fs::create_symlink("../../ttyUSB1", root / "dev/serial/by-id/usb-Prolific_PL2303-if00-port0");
  fs::create_symlink("../../ttyUSB9", root / "dev/serial/by-id/usb-Gone_Adapter-if00-port0");
  fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_FT232R-if01-port0");

  const std::vector<std::string> expected = {"/dev/ttyS0",
                                             "/dev/ttyS10",
                                             "/dev/ttyUSB0",
                                             "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
                                             "/dev/serial/by-id/usb-FTDI_FT232R-if01-port0",
                                             "/dev/ttyUSB1",
                                             "/dev/serial/by-id/usb-Prolific_PL2303-if00-port0",
                                             "/dev/ttyACM0",
                                             "/dev/serial/by-id/usb-Gone_Adapter-if00-port0"};
  EXPECT_EQ(ListSerialDevices(root.string()), expected);
  fs::remove_all(root);
  EXPECT_TRUE(ListSerialDevices(root.string()).empty());
}

// A run lists the port in use among this machine's ports, marks the rate
// in force in the rate list, and greys out (with a tooltip) the items the
// system cannot give; the labels name the two boxes, and the port box shows
// a device path whole.
TEST_F(PortSettingTest, ListsThePortInUseMarksTheRateAndGreysWhatCannotBeHad) {
  port_.Settings().SetPortName("/tmp/simulated-line");
  port_.Settings().SetBaudRate(19200);
  QStringList items;
  int baudItem = -1;
  Run([&] {
    for (int i = 0; i < dlg_.ComboBoxCOM->count(); ++i) items << dlg_.ComboBoxCOM->itemText(i);
    baudItem = dlg_.ComboBoxBAUD->currentIndex();
    dlg_.Dialog().BitBtnCancelClick();
  });
  EXPECT_TRUE(items.mid(0, 4) == QStringList({"COM1", "COM2", "COM3", "COM4"}))
      << items.join(' ').toStdString();
  EXPECT_EQ(items.back(), "/tmp/simulated-line");
  EXPECT_EQ(dlg_.ComboBoxBAUD->itemText(baudItem), "19200");
  EXPECT_FALSE(dlg_.RadioGrpDataBitsItem0->isEnabled());
  EXPECT_EQ(dlg_.RadioGrpDataBitsItem0->toolTip(),
            "This system's serial ports cannot send 4 data bits");
  EXPECT_FALSE(dlg_.RadioGrpStopBitsItem1->isEnabled());
  EXPECT_TRUE(dlg_.RadioGrpStopBitsItem1->toolTip().contains("1.5 stop bits"));
  EXPECT_TRUE(dlg_.RadioGrpDataBitsItem1->isEnabled());
  EXPECT_TRUE(dlg_.RadioGrpStopBitsItem2->isEnabled());
  auto* portLabel = dlg_.findChild<QLabel*>(QStringLiteral("LabelCOM"));
  ASSERT_NE(portLabel, nullptr);
  EXPECT_EQ(portLabel->buddy(), dlg_.ComboBoxCOM);
  EXPECT_GE(dlg_.ComboBoxCOM->lineEdit()->width(),
            dlg_.ComboBoxCOM->fontMetrics().horizontalAdvance(QStringLiteral("/dev/ttyUSB0")) + 8);
}

}  // namespace
}  // namespace tq4::uitest
