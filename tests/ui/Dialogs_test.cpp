// The two dialogs' behaviour without a toolkit: fake dialogs whose message
// processing plays a script of user actions, one per turn of the run.
#include <gtest/gtest.h>

#include <map>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "port/Port_new.h"
#include "ui/PortSettingDialog.h"
#include "ui/SetAddrDialog.h"

namespace tq4 {
namespace {

// A dialog window that plays `script` from ProcessMessages, one step per
// turn; a run that outlives its script is ended as if the dialog were closed.
template <class View>
class Scripted : public View {
 public:
  std::deque<std::function<void()>> Script;
  bool Visible = false;
  int Turns = 0;

  bool DialogShown() const override { return Visible; }
  void CloseDialog() override { behaviour_->FormClose(); }
  void ShowDialog() override {
    Visible = true;
    behaviour_->FormActivate();
  }
  void HideDialog() override { Visible = false; }
  void ProcessMessages() override {
    ++Turns;
    if (Script.empty()) {
      behaviour_->FormClose();
      return;
    }
    auto step = Script.front();
    Script.pop_front();
    step();
  }

 protected:
  StateDialog* behaviour_ = nullptr;  // the dialog this window draws
};

class FakePortDialog : public Scripted<PortSettingDialogView> {
 public:
  FakePortDialog() { behaviour_ = &Dialog; }
  TPortSettingFields Shown;
  int Fills = 0;
  int Focused = 0;

  void ShowFields(const TPortSettingFields& fields) override {
    Shown = fields;
    ++Fills;
  }
  void FocusPortName() override { ++Focused; }
  TPortSettingFields ReadFields() const override { return Shown; }
  void ShowPortChoices(const std::vector<TPortChoice>& choices) override { Choices = choices; }
  void ShowItemAvailable(TPortGroup group, int index, const std::string& why) override {
    Unavailable[{group, index}] = why;
  }
  std::vector<TPortChoice> Choices;
  std::map<std::pair<TPortGroup, int>, std::string> Unavailable;

  PortSettingDialog Dialog{*this};
};

TEST(PortSettingFields, ClampsDataBitsAndMapsStopBitsAndParity) {
  struct Case {
    int dataBits;
    TStopBits stop;
    TParitys parity;
    int dataIndex, stopIndex, parityIndex;
  };
  const Case cases[] = {
      {8, TStopBits::One, TParitys::None, 4, 0, 0},
      {9, TStopBits::OneAndHalf, TParitys::Odd, 4, 1, 1},
      {255, TStopBits::Two, TParitys::Even, 4, 2, 2},
      {3, TStopBits::Two, TParitys::Mark, 0, 2, 3},
      {0, static_cast<TStopBits>(7), TParitys::Space, 0, 2, 4},
      {5, TStopBits::One, TParitys::None, 1, 0, 0},
  };
  TPort port;
  port.Settings().SetPortName("COM7");
  port.Settings().SetBaudRate(57600);
  for (const auto& c : cases) {
    port.Settings().SetDataBits(static_cast<std::uint8_t>(c.dataBits));
    port.Settings().SetStopBits(c.stop);
    port.Settings().SetParity(c.parity);
    const TPortSettingFields f = PortSettingFields(port);
    EXPECT_EQ(f.DataBitsIndex, c.dataIndex) << c.dataBits;
    EXPECT_EQ(f.StopBitsIndex, c.stopIndex) << c.dataBits;
    EXPECT_EQ(f.ParityIndex, c.parityIndex) << c.dataBits;
    EXPECT_EQ(f.PortName, "COM7");
    EXPECT_EQ(f.BaudText, "57600");
    EXPECT_FALSE(f.ClosePortEnabled);  // the port is closed
  }
}

TEST(PortSettingRules, BaudTextAndPortName) {
  const std::pair<const char*, int> bauds[] = {
      {"9600", 9600}, {" 300 ", 300},     {"+1200", 1200}, {"abc", 0},     {"", 0},
      {"12x", 0},     {"99999999999", 0}, {"+-5", 0},      {"-300", -300},
  };
  for (const auto& [text, baud] : bauds) EXPECT_EQ(BaudFromText(text), baud) << text;
  const std::pair<const char*, const char*> names[] = {
      {"com3", "COM3"},
      {"Com10", "COM10"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"\xEA\xEE\xEC", "\xEA\xEE\xEC"},  // only a to z change
  };
  for (const auto& [typed, stored] : names) EXPECT_EQ(PortNameAsTyped(typed), stored) << typed;
}

TEST(PortSettingRules, PortNameItemsAddTheMachinesDevicesOnce) {
  using V = std::vector<std::string>;
  EXPECT_EQ(PortNameItems({}), (V{"COM1", "COM2", "COM3", "COM4"}));
  // Windows lists COM1 and COM2 itself: each name shows once, in list order.
  EXPECT_EQ(PortNameItems({"COM2", "COM10", "COM1", "COM5"}),
            (V{"COM1", "COM2", "COM3", "COM4", "COM10", "COM5"}));
  EXPECT_EQ(PortNameItems({"/dev/ttyUSB0", "/dev/ttyS0"}),
            (V{"COM1", "COM2", "COM3", "COM4", "/dev/ttyUSB0", "/dev/ttyS0"}));
  // Radio groups: past the last item is the last, negative is none.
  const int radio[][3] = {{0, 5, 0}, {4, 5, 4}, {7, 5, 4}, {-1, 5, -1}, {2, 3, 2}, {3, 3, 2}};
  for (const auto& [index, count, item] : radio) EXPECT_EQ(RadioItemIndex(index, count), item);
}

TEST(PortSettingRun, OkAppliesCancelAndClosingChangeNothing) {
  TPort port;
  port.Settings().SetBaudRate(19200);
  FakePortDialog dlg;
  PortSettingState = kDialogFinished;  // left from an earlier run: must not end this one at once
  dlg.Script = {[&] {
    dlg.Shown.PortName = "com9";
    dlg.Shown.BaudText = "abc";
    dlg.Shown.DataBitsIndex = 3;
    dlg.Shown.ParityIndex = 2;
    dlg.Shown.StopBitsIndex = 2;
    dlg.Dialog.BitOKClick();
  }};
  dlg.Dialog.ExecutePortSetting(port);
  EXPECT_FALSE(dlg.Visible);
  EXPECT_EQ(dlg.Focused, 1);  // the port name takes the focus once a run
  EXPECT_EQ(port.Settings().PortName(), "COM9");
  EXPECT_EQ(port.Settings().BaudRate(), 19200);  // not a number: kept
  EXPECT_EQ(port.Settings().DataBits(), 7);
  EXPECT_EQ(port.Settings().Parity(), TParitys::Even);
  EXPECT_EQ(port.Settings().StopBits(), TStopBits::Two);
  EXPECT_FALSE(port.Active());

  for (const auto& end : std::initializer_list<std::function<void()>>{
           [&] { dlg.Dialog.BitBtnCancelClick(); }, [&] { dlg.Dialog.FormCloseQuery(); }}) {
    dlg.Script = {[&] { dlg.Shown.BaudText = "300"; }, end};
    dlg.Dialog.ExecutePortSetting(port);
    EXPECT_EQ(port.Settings().BaudRate(), 19200);
    EXPECT_EQ(PortSettingState, kDialogFinished);
  }
}

TEST(PortSettingRun, ClosePortRefillsOnEveryPassUntilOk) {
  TPort port;
  port.Settings().SetBaudRate(4800);
  FakePortDialog dlg;
  dlg.Script = {[&] { dlg.Dialog.BitBtnClosePortClick(); },
                [&] { dlg.Shown.BaudText = "300"; },  // replaced by the refill
                [&] { dlg.Dialog.BitOKClick(); }};
  dlg.Dialog.ExecutePortSetting(port);
  // One fill at the start, one per pass in state 3.
  EXPECT_EQ(dlg.Fills, 3);
  EXPECT_EQ(port.Settings().BaudRate(), 4800);
  EXPECT_FALSE(port.Active());
}

// The toolkit may deliver the activation of the shown window after a click
// has finished the run: the run still ends there (a later step would be a
// user's action on a dialog that has gone). An activation while Close Port
// holds still brings the dialog back to running.
TEST(PortSettingRun, ALateActivationDoesNotReviveAFinishedRun) {
  TPort port;
  port.Settings().SetBaudRate(4800);
  FakePortDialog dlg;
  const std::function<void()> endings[] = {[&] { dlg.Dialog.BitBtnCancelClick(); },
                                           [&] { dlg.Dialog.FormCloseQuery(); },
                                           [&] { dlg.Dialog.FormClose(); }};
  for (const auto& end : endings) {
    dlg.Script = {[&] {
                    end();
                    dlg.Dialog.FormActivate();  // late, from the toolkit's queue
                  },
                  [&] {
                    dlg.Shown.BaudText = "300";
                    dlg.Dialog.BitOKClick();
                  }};
    dlg.Dialog.ExecutePortSetting(port);
    EXPECT_EQ(dlg.Script.size(), 1U);  // the run ended after the click
    EXPECT_EQ(PortSettingState, kDialogFinished);
    EXPECT_EQ(port.Settings().BaudRate(), 4800);
    EXPECT_FALSE(dlg.Visible);
  }

  dlg.Script = {[&] {
                  dlg.Dialog.BitBtnClosePortClick();
                  dlg.Dialog.FormActivate();
                },
                [&] { EXPECT_EQ(PortSettingState, kDialogRunning); },
                [&] {
                  dlg.Shown.BaudText = "300";
                  dlg.Dialog.BitOKClick();
                }};
  dlg.Dialog.ExecutePortSetting(port);
  EXPECT_EQ(port.Settings().BaudRate(), 300);
}

class FakeAddrDialog : public Scripted<SetAddrDialogView> {
 public:
  FakeAddrDialog() { behaviour_ = &Dialog; }
  std::string Info;
  int OldAddr = -1;
  std::string NewText;
  std::string FocusedWith;  // the new address's text when it took the focus

  void ShowInfo(const std::string& text) override { Info = text; }
  void ShowOldAddr(int value) override { OldAddr = value; }
  void ShowNewAddr(int value) override { NewText = std::to_string(value); }
  void FocusNewAddr() override { FocusedWith = NewText; }
  std::string NewAddrText() const override { return NewText; }

  SetAddrDialog Dialog{*this};
};

TEST(SpinEditText, ClampsTypedNumbersAndReadsOthersAsTheMinimum) {
  const std::pair<const char*, int> cases[] = {
      {"42", 42}, {" 7 ", 7}, {"+9", 9},  {"300", 255}, {"-5", 0},         {"999999999", 255},
      {"", 0},    {"abc", 0}, {"1 2", 0}, {"--1", 0},   {"1234567890", 0},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(SpinEditValue(text, kAddrMin, kAddrMax), value) << '"' << text << '"';
  }
  EXPECT_TRUE(IsIntegerText("-"));  // kept while a number is being typed
  EXPECT_FALSE(IsIntegerText("1234567890"));
}

TEST(SetAddrRun, ShowsTheOldAddressAndReturnsTheChosenOne) {
  LastNewAddr = 1;
  FakeAddrDialog dlg;
  dlg.Script = {[&] { dlg.Dialog.BitBtn2Click(); }};
  EXPECT_EQ(dlg.Dialog.ExecuteSetAddr(37), DeviceHost::kAddrCancelled);
  EXPECT_EQ(dlg.OldAddr, 37);
  EXPECT_EQ(dlg.Info, " ");
  EXPECT_EQ(dlg.NewText, "1");
  EXPECT_EQ(dlg.FocusedWith, "1");  // the focus goes to the address it offers

  dlg.Script = {[&] {
    dlg.NewText = "300";  // typed, not yet clamped by the edit
    dlg.Dialog.BitBtn1Click();
  }};
  EXPECT_EQ(dlg.Dialog.ExecuteSetAddr(65535), 255);
  EXPECT_EQ(dlg.OldAddr, 255);
  EXPECT_EQ(dlg.Info, "?");
  EXPECT_EQ(LastNewAddr, 255);

  dlg.Script = {[&] { dlg.Dialog.FormCloseQuery(); }};
  EXPECT_EQ(dlg.Dialog.ExecuteSetAddr(3), DeviceHost::kAddrCancelled);
  EXPECT_EQ(dlg.NewText, "255");  // offers the address chosen last
  EXPECT_EQ(dlg.FocusedWith, "255");
  EXPECT_EQ(LastNewAddr, 255);
  LastNewAddr = 1;
}

TEST(SetAddrRun, ALateActivationDoesNotReviveAFinishedRun) {
  LastNewAddr = 1;
  FakeAddrDialog dlg;
  dlg.Script = {[&] {
                  dlg.Dialog.BitBtn2Click();
                  dlg.Dialog.FormActivate();  // late, from the toolkit's queue
                },
                [&] {
                  dlg.NewText = "9";
                  dlg.Dialog.BitBtn1Click();
                }};
  EXPECT_EQ(dlg.Dialog.ExecuteSetAddr(3), DeviceHost::kAddrCancelled);
  EXPECT_EQ(dlg.Script.size(), 1U);
  EXPECT_EQ(SetAddrState, kDialogFinished);
  EXPECT_EQ(LastNewAddr, 1);
}

// The port list: the fixed COMn names, this machine's devices, and the port
// in use when it is none of them; options a POSIX terminal cannot give.
TEST(PortChoices, ListsTheDevicesAndThePortInUse) {
  const std::vector<std::string> devices = {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0"};
  std::vector<std::string> names;
  for (const TPortChoice& c : PortChoices(devices, "/tmp/simulated")) names.push_back(c.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "/dev/ttyS0",
                                             "/dev/ttyUSB0", "/dev/ttyACM0", "/tmp/simulated"}));
  EXPECT_EQ(PortChoices(devices, "COM2").size(), 7U);
  EXPECT_EQ(PortChoices(devices, "/dev/ttyUSB0").back().Label, "/dev/ttyACM0");
#ifndef _WIN32
  EXPECT_EQ(PortItemUnavailable(TPortGroup::DataBits, 0),
            "This system's serial ports cannot send 4 data bits");
  EXPECT_EQ(PortItemUnavailable(TPortGroup::StopBits, 1),
            "This system's serial ports cannot send 1.5 stop bits");
#endif
  for (int i = 1; i < 5; ++i) EXPECT_EQ(PortItemUnavailable(TPortGroup::DataBits, i), "") << i;
  EXPECT_EQ(PortItemUnavailable(TPortGroup::StopBits, 0), "");
  EXPECT_EQ(PortItemUnavailable(TPortGroup::StopBits, 2), "");
}

}  // namespace
}  // namespace tq4
