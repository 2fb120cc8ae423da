// The main window's behaviour without a toolkit: a recording view stands in
// for the controls. Covers the tick's decisions (poll due, status panel 1,
// lamps), the interval edit, applying the settings at start-up, the
// "Port locked" reason and the start-up order.
#include "ui/MainWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "app/AppState.h"
#include "app/Roster.h"
#include "app/rcfile.h"
#include "port/Port_new.h"
#include "ui/PortSettingDialog.h"
#include "ui/SetAddrDialog.h"
#include "ui/StartUp.h"

// The simulator runs on a pseudo-terminal: POSIX only.
#ifndef _WIN32
#include "devsim/Simulator.h"
#endif

namespace tq4 {
namespace {

namespace fs = std::filesystem;

// The controls of a main window as plain values, with a log of what the
// layer asked to show; owns the MainWindow it draws, as a front end does.
class FakeWindow : public MainWindowView {
 public:
  explicit FakeWindow(TAppState& state) : Layer(state, *this) {}

  // Controls, as the form has them before start-up.
  bool Auto = false;
  std::string Interval = kIntervalDesignText;
  std::string LogFileName = kLogFileDesignText;
  bool LogEnabled = false;
  // What the layer showed.
  std::map<TLamp, TColour> Lamps;
  std::map<int, std::string> StatusTexts;
  std::map<int, std::string> StatusHints;
  int StatusTextCalls = 0;
  bool DataLog = false;  // the hidden "Data Log" item's mark
  TColour IntervalColour{};
  std::string IntervalHint;
  std::vector<std::string> Events;  // handlers run from ApplySettings and dialogs
  int Readouts = 0;
  int Beeps = 0;

  std::vector<std::string> Report;  // the report pane's lines

  void ClearReport() override { Report.clear(); }
  void AddReportLine(const std::string& line) override { Report.push_back(line); }
  bool DataLogChecked() const override { return DataLog; }
  void ShowDataLogChecked(bool on) override { DataLog = on; }
  void WaitForEvents(Clock::time_point) override {}
  void WakeUp() override {}
  void SetLamp(TLamp lamp, TColour colour) override { Lamps[lamp] = colour; }
  void PostRxLamp() override { SetLamp(TLamp::RX, kRxActive); }
  void ShowStatusText(int index, const std::string& text) override {
    ++StatusTextCalls;
    StatusTexts[index] = text;
  }
  void ShowStatusHint(int index, const std::string& hint) override { StatusHints[index] = hint; }
  bool AutoChecked() const override { return Auto; }
  std::string IntervalText() const override { return Interval; }
  void ShowIntervalLook(TColour colour, const std::string& hint) override {
    IntervalColour = colour;
    IntervalHint = hint;
  }
  std::string LogFileNameText() const override { return LogFileName; }
  bool LogEnabledChecked() const override { return LogEnabled; }
  bool ShowIntervalText(const std::string& text) override {
    return Set(Interval, text, "interval");
  }
  bool ShowLogFileName(const std::string& name) override {
    return Set(LogFileName, name, "log file");
  }
  bool ShowLogEnabled(bool on) override { return Set(LogEnabled, on, "log box"); }
  void ShowErrorBox(const std::string& message) override { Events.push_back("error " + message); }
  void ShowHelpBox(const std::string&) override {}
  void SoundBeep() override { ++Beeps; }
  void CloseWindow() override {}
  bool AskYesNo(const std::string& question) override {
    Questions.push_back(question);
    return YesAnswer;
  }
  bool YesAnswer = false;
  bool AskYesNoDefaultYes(const std::string& question) override {
    Questions.push_back(question);
    return FollowAnswer;
  }
  TFindChoice RunFindAdapters(const FindAdaptersSetup& setup) override {
    return FindRun ? FindRun(setup) : TFindChoice{};
  }
  // What the "Find adapters" dialog does with its setup, and the adapter it returns.
  std::function<TFindChoice(const FindAdaptersSetup&)> FindRun;
  void RunCommission(const CommissionSetup&) override {}
  std::optional<std::string> AskInventoryFile() override { return InventoryFile; }
  std::optional<std::string> InventoryFile;  // the save box's answer (none: cancelled)
  void CopyReport() override { ++Copies; }
  void ShowProgress(const std::string& text) override { Progress.push_back(text); }
  void HideProgress() override { Progress.emplace_back("(hidden)"); }
  std::vector<TPlace> ScreenAreas() const override { return Screens; }
  TWindowPlace WindowPlace() const override { return Place; }
  void ShowWindowPlace(const TWindowPlace& place) override {
    Place = place;
    ++Placed;
  }
  std::vector<std::string> Questions;
  bool FollowAnswer = true;
  int Copies = 0;
  std::vector<std::string> Progress;
  std::vector<TPlace> Screens;
  TWindowPlace Place;
  int Placed = 0;
  void TickReadout(const std::function<void()>&) override { ++Readouts; }

  // Declared last: it goes first, and with it the port's thread.
  MainWindow Layer;

 private:
  template <class T>
  bool Set(T& control, const T& value, const char* name) {
    if (control == value) return false;
    control = value;
    Events.emplace_back(std::string("set ") + name);
    return true;
  }
};

// A dialog window that notes its run and its closing in the main window's
// event log, and ends each run at its first turn of messages.
class FakeDialogWindow : public PortSettingDialogView, public SetAddrDialogView {
 public:
  FakeDialogWindow(FakeWindow& main, const char* name) : main_(main), name_(name) {}
  bool Shown = false;

  bool DialogShown() const override { return Shown; }
  void CloseDialog() override { main_.Events.push_back(std::string("close ") + name_); }
  void ShowDialog() override {
    Shown = true;
    main_.Events.push_back(name_);
  }
  void HideDialog() override { Shown = false; }
  void ProcessMessages() override {
    PortSettingState = kDialogFinished;
    SetAddrState = kDialogFinished;
  }
  void ShowFields(const TPortSettingFields&) override {}
  void FocusPortName() override {}
  TPortSettingFields ReadFields() const override { return {}; }
  void ShowPortChoices(const std::vector<TPortChoice>&) override {}
  void ShowItemAvailable(TPortGroup, int, const std::string&) override {}
  void ShowInfo(const std::string&) override {}
  void ShowOldAddr(int) override {}
  void ShowNewAddr(int) override {}
  void FocusNewAddr() override {}
  std::string NewAddrText() const override { return {}; }

 private:
  FakeWindow& main_;
  const char* name_;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test gets its own folder for the "executable" and its settings file.
class MainWindowLayerTest : public testing::Test {
 protected:
  void SetUp() override {
    AppConfig = TAppConfig{};
    AppState.IoBusy = false;
    AppState.LastRequestTime = 0;
    AppState.RequestInterval = 2.0L;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("tq4_ui_layer_" + std::string(info->name()) + "_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path Ini() const { return dir_ / "tq4_cfg.ini"; }
  void WriteIni(const std::string& text) const { std::ofstream(Ini(), std::ios::binary) << text; }
  // Start-up steps 1 to 4 with the fake window.
  std::unique_ptr<FakeWindow> Start() {
    InitSettings((dir_ / "tq4_cfg").string());
    auto window = std::make_unique<FakeWindow>(AppState);
    window->Layer.FormCreate();
    return window;
  }

  fs::path dir_;
};

TEST(PollDue, FiresOnlyOnceTheDueTimeHasStrictlyPassed) {
  constexpr long double kSecond = 1.0L / 86400;
  struct Case {
    TDateTime last;
    long double interval;
    TDateTime now;
    bool due;
  };
  const double t = 45000.5;
  const Case cases[] = {
      {0, 2.0L, t, true},                                         // never polled
      {t, 2.0L, t + static_cast<double>(1.9L * kSecond), false},  // too early
      {t, 2.0L, t + static_cast<double>(2.1L * kSecond), true},
      {t, 0.0L, t, false},  // equal is not past
      {t, 0.0L, t + static_cast<double>(0.05L * kSecond), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PollDue(c.last, c.interval, c.now), c.due) << c.interval << " " << c.now - c.last;
  }
}

TEST(LampTick, KeepsTheActivityColourForThreeTicks) {
  std::atomic<std::uint16_t> ticks{kLampTicks};
  EXPECT_FALSE(LampTickToIdle(ticks));
  EXPECT_FALSE(LampTickToIdle(ticks));
  EXPECT_FALSE(LampTickToIdle(ticks));
  EXPECT_TRUE(LampTickToIdle(ticks));
  EXPECT_EQ(ticks.load(), 0);
}

TEST_F(MainWindowLayerTest, StartUpAppliesTheSettingsAndRunsTheChangedControlsHandlers) {
  WriteIni("[LOG]\nLogFile=C:\\AdcData.log\nEnableLog=1\n[Request]\nInterval=2.46\n");
  auto w = Start();
  // The log file name equals the form's text: its handler does not run.
  const std::vector<std::string> events = {"set log box", "set interval"};
  EXPECT_EQ(w->Events, events);
  EXPECT_EQ(w->Interval, "2.5 ");
  EXPECT_EQ(AppState.RequestInterval, 2.5L);
  EXPECT_TRUE(AppConfig.EnableLog);
  EXPECT_NE(ReadFile(Ini()).find("Interval=2.5"), std::string::npos) << ReadFile(Ini());
  EXPECT_FALSE(w->Layer.Port1->Active());
}

TEST_F(MainWindowLayerTest, IntervalEditColourHintAndStoredInterval) {
  auto w = Start();
  struct Case {
    const char* text;
    bool error;
    long double interval;
  };
  const Case cases[] = {
      {"2.0", false, 2.0L}, {"-3", false, 3.0L}, {"2+", true, 3.0L},
      {"", true, 3.0L},     {"X1", false, 0.0L}, {"Y1", true, 0.0L},
  };
  for (const auto& c : cases) {
    w->Interval = c.text;
    w->Layer.EditRQIntervalChange();
    EXPECT_EQ(w->IntervalColour, c.error ? kIntervalError : kIntervalOk) << c.text;
    EXPECT_EQ(w->IntervalHint.empty(), !c.error) << c.text;
    EXPECT_EQ(AppState.RequestInterval, c.interval) << c.text;
    EXPECT_EQ(AppConfig.Interval, c.interval) << c.text;
  }
}

TEST_F(MainWindowLayerTest, TickPollsWhenDueAndAutoAndIdle) {
  auto w = Start();
  w->Layer.Timer1Timer();
  EXPECT_EQ(w->Readouts, 0);  // Auto not ticked
  w->Auto = true;
  AppState.IoBusy = true;
  w->Layer.Timer1Timer();
  EXPECT_EQ(w->Readouts, 0);  // an exchange runs
  EXPECT_EQ(w->StatusTexts[1], "Receive");
  AppState.IoBusy = false;
  w->Layer.Timer1Timer();
  EXPECT_EQ(w->Readouts, 1);
  EXPECT_EQ(w->StatusTexts[1], "");
  AppState.LastRequestTime = Now();
  w->Layer.Timer1Timer();
  EXPECT_EQ(w->Readouts, 1);  // interval not passed
  w->Layer.WindowClosing();
  AppState.LastRequestTime = 0;
  w->Layer.Timer1Timer();
  EXPECT_EQ(w->Readouts, 1);  // closing
}

TEST_F(MainWindowLayerTest, LampsGrayWhileClosedAndStatusTextShownOnlyOnChange) {
  auto w = Start();
  w->Layer.PortSendData("x");
  EXPECT_EQ(w->Lamps[TLamp::TX], kTxActive);
  w->Layer.Timer1Timer();
  EXPECT_EQ(w->Lamps[TLamp::TX], kLampOff);
  EXPECT_EQ(w->Lamps[TLamp::RX], kLampOff);
  EXPECT_EQ(w->Layer.TxLampTicks.load(), kLampTicks);  // counts left alone
  const int calls = w->StatusTextCalls;
  w->Layer.Timer1Timer();
  w->Layer.Timer1Timer();
  EXPECT_EQ(w->StatusTextCalls, calls);
}

TEST_F(MainWindowLayerTest, PortLockedNamesTheReasonUntilThePortOpens) {
  WriteIni("[LINK]\nComPort=" + (dir_ / "no-such-tty").string() + "\n");
  auto w = Start();
  w->Layer.btnRQClick();
  const std::string port = (dir_ / "no-such-tty").string();
  EXPECT_EQ(w->StatusTexts[1], "Port locked");
  EXPECT_EQ(w->StatusHints[1], "No such port: " + port + ".");
  // The report says why, not "Timeout.", and without the path again.
  ASSERT_EQ(w->Report.size(), 1U);
  EXPECT_THAT(w->Report[0], ::testing::EndsWith(": Port locked: no such port."));
  w->Layer.Timer1Timer();
  EXPECT_EQ(w->StatusTexts[1], "");
}

TEST_F(MainWindowLayerTest, ComPortCommandStoresThePortWhateverTheDialogDid) {
  auto w = Start();
  FakeDialogWindow window(*w, "port dialog");
  const PortSettingDialog dialog(window, &w->Layer);
  w->Layer.Port1->Settings().SetPortName("COM5");
  w->Layer.Port1->Settings().SetBaudRate(9600);
  w->Layer.COMPort1Click();
  EXPECT_EQ(w->Events.back(), "port dialog");
  EXPECT_EQ(AppConfig.ComPort, "COM5");
  EXPECT_EQ(AppConfig.BaudRate, 9600);
  EXPECT_NE(ReadFile(Ini()).find("ComPort=COM5"), std::string::npos);
}

TEST_F(MainWindowLayerTest, ClosingClosesTheDialogsAndCancelsTheAddressDialog) {
  auto w = Start();
  FakeDialogWindow portWindow(*w, "port dialog");
  FakeDialogWindow addrWindow(*w, "address dialog");
  const PortSettingDialog portDialog(portWindow, &w->Layer);
  const SetAddrDialog addrDialog(addrWindow, &w->Layer);
  portWindow.Shown = true;
  addrWindow.Shown = true;
  w->Events.clear();
  w->Layer.WindowClosing();
  EXPECT_TRUE(w->Layer.Closing());
  EXPECT_EQ(w->Events, (std::vector<std::string>{"close port dialog", "close address dialog"}));
  EXPECT_EQ(w->Layer.ExecuteSetAddr(5), DeviceHost::kAddrCancelled);
  w->Layer.WindowShown();
  EXPECT_FALSE(w->Layer.Closing());
}

// The order of start-up: settings first, then the windows.
class RecordingWindows : public ProgramWindows {
 public:
  std::vector<std::string> Steps;
  void FixToolkitTextForms() override { Steps.emplace_back("text forms"); }
  void CreateMainWindow() override { Steps.emplace_back("main window"); }
  void CreateSetAddrDialog() override { Steps.emplace_back("address dialog"); }
  void CreatePortSettingDialog() override { Steps.emplace_back("port dialog"); }
};

TEST_F(MainWindowLayerTest, StartUpCreatesTheWindowsInOrderAfterTheSettings) {
  RecordingWindows windows;
  ASSERT_EQ(StartUp((dir_ / "tq4_cfg").string(), windows), "");
  const std::vector<std::string> order = {"text forms", "main window", "address dialog",
                                          "port dialog"};
  EXPECT_EQ(windows.Steps, order);
  EXPECT_TRUE(fs::exists(Ini()));
}

// The log file name from the settings file: UTF-8 as a Linux editor writes
// it, code page 1251 (or the front end's own page) as the Windows program does.
TEST(SettingsTextToUtf8, KeepsUtf8AndReadsAnythingElseAsTheOldCodePage) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\AdcData.log", "C:\\AdcData.log"},
      {"", ""},
      {"/tmp/\xD0\x96\xD1\x83\xD1\x80.log", "/tmp/\xD0\x96\xD1\x83\xD1\x80.log"},  // UTF-8
      {"e:\\\xC6\xF3\xF0.log", "e:\\\xD0\x96\xD1\x83\xD1\x80.log"},                // 1251 "Жур"
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // four bytes, U+1F600
      {"\xC0\xAF", "\xD0\x90\xD0\x87"},              // overlong "/": not UTF-8
      {"\xED\xA0\x80", "\xD0\xBD\xC2\xA0\xD0\x82"},  // a surrogate: not UTF-8
      {"\xD0", "\xD0\xA0"},                          // cut short
  };
  for (const auto& [stored, shown] : cases) EXPECT_EQ(SettingsTextToUtf8(stored), shown) << stored;
  const auto legacy = [](const std::string& t) { return "legacy:" + t; };
  EXPECT_EQ(SettingsTextToUtf8("\xE9", +legacy), "legacy:\xE9");
  EXPECT_EQ(SettingsTextToUtf8("plain", +legacy), "plain");
}

// The window's place: none kept, the window stays where the form puts it; a
// kept one is shown (moved to the primary screen when off every screen),
// and closing keeps the place the window has then.
TEST_F(MainWindowLayerTest, ThePlaceIsKeptAcrossRuns) {
  {
    auto window = Start();
    EXPECT_EQ(window->Placed, 0);
    window->Place = {{-1000, 50, 800, 500}, false};
    window->Layer.WindowClosing();
  }
  EXPECT_NE(ReadFile(Ini()).find("[Window]"), std::string::npos) << ReadFile(Ini());
  struct Case {
    const char* name;
    std::vector<TPlace> screens;
    TWindowPlace shown;
  };
  const Case cases[] = {
      {"a second screen to the left",
       {{0, 0, 1024, 768}, {-1280, 0, 1280, 1024}},
       {{-1000, 50, 800, 500}, false}},
      {"that screen gone", {{0, 0, 1024, 768}}, {{112, 134, 800, 500}, false}},
  };
  for (const Case& c : cases) {
    AppConfig = TAppConfig{};
    InitSettings((dir_ / "tq4_cfg").string());
    auto window = std::make_unique<FakeWindow>(AppState);
    window->Screens = c.screens;
    window->Layer.FormCreate();
    EXPECT_EQ(window->Placed, 1) << c.name;
    EXPECT_EQ(window->Place, c.shown) << c.name;
  }
}

TFound FoundAt(std::int32_t baud, std::uint8_t address, std::uint16_t serial) {
  TFound f;
  f.baud = baud;
  f.probe.outcome = TProbe::Found;
  f.probe.address = address;
  f.probe.serial = serial;
  return f;
}

// The adapter chosen in Find adapters gives its address and rate; what the
// dialog saw is noted in the roster beside the settings, the dialog shows a
// known adapter's label and location, and status panel 0 names the adapter
// the readouts now ask. A roster that cannot be written is said in the
// panel's tooltip, and the choice is taken all the same.
TEST_F(MainWindowLayerTest, FindAdaptersTakesTheRateAndNotesTheRoster) {
  const std::string port = "/dev/ttyTEST";  // no such device: never opened
  struct Case {
    const char* name;
    bool rosterIsFolder;
    std::string panel;
    std::string hintHas;
  };
  const Case cases[] = {
      {"a roster file", false, "ttyTEST 38400, 77: Boiler room, Basement",
       "The roster names it \"Boiler room, Basement\" (SN=1234)."},
      {"a folder at the roster's path", true, "ttyTEST 38400, 77",
       "was not written: it is a folder"},
  };
  for (const Case& c : cases) {
    AppConfig = TAppConfig{};
    const fs::path roster = dir_ / "tq4_roster.ini";
    fs::remove_all(roster);
    if (c.rosterIsFolder) {
      fs::create_directories(roster);
    } else {
      std::ofstream(roster) << "[SN 1234]\nSerial=1234\nAddress=77\nBaud=38400\nPort=" << port
                            << "\nLabel=Boiler room\nLocation=Basement\nNote=\n";
    }
    WriteIni("[LINK]\nComPort=" + port + "\nBaudRate=19200\n");
    auto window = Start();
    std::string label;
    window->FindRun = [&](const FindAdaptersSetup& setup) {
      label = setup.label(0x1234);
      setup.seen({FoundAt(38400, 77, 0x1234), FoundAt(9600, 3, 0x3333)});
      return TFindChoice{77, 38400};
    };
    window->Layer.MenuItemFindAdaptersClick();
    EXPECT_EQ(AppConfig.AdapterAddr, 77) << c.name;
    EXPECT_EQ(AppConfig.BaudRate, 38400) << c.name;
    EXPECT_NE(ReadFile(Ini()).find("BaudRate=38400"), std::string::npos) << c.name;
    EXPECT_EQ(window->StatusTexts[0], c.panel) << c.name;
    EXPECT_NE(window->StatusHints[0].find(c.hintHas), std::string::npos)
        << c.name << ": " << window->StatusHints[0];
    if (c.rosterIsFolder) continue;
    EXPECT_EQ(label, "Boiler room, Basement");
    std::vector<RosterEntry> entries;
    ASSERT_TRUE(ReadRoster(roster.string(), entries));
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].label, "Boiler room");
    EXPECT_EQ(entries[1].serial, "3333");
    EXPECT_EQ(entries[1].baud, "9600");
    EXPECT_EQ(entries[1].port, port);
  }
}

// "Save inventory" writes the roster to the file picked: a page for .html,
// else CSV, replacing what was there; an unreadable roster or a folder at the
// file's place is said in words and leaves the file alone.
TEST_F(MainWindowLayerTest, SaveInventoryWritesThePickedFileOrSaysWhyNot) {
  struct Case {
    const char* name;
    bool rosterIsFolder;
    const char* file;  // in dir_; "" for a cancelled box
    std::string has;   // in the file written, or in the error box
  };
  const Case cases[] = {
      {"CSV", false, "inv.csv", "1234,77,38400,/dev/ttyTEST,,Boiler room,"},
      {"a page", false, "inv.HTML", "<td>Boiler room</td>"},
      {"a folder at the roster", true, "inv.csv", "error The roster "},
      {"a folder at the file", false, "taken", "error The inventory was not written to "},
      {"cancelled", false, "", ""},
  };
  for (const Case& c : cases) {
    const fs::path roster = dir_ / "tq4_roster.ini";
    fs::remove_all(roster);
    fs::remove_all(dir_ / "inv.csv");
    if (c.rosterIsFolder) {
      fs::create_directories(roster);
    } else {
      std::ofstream(roster) << "[SN 1234]\nSerial=1234\nAddress=77\nBaud=38400\n"
                               "Port=/dev/ttyTEST\nLabel=Boiler room\n";
    }
    fs::create_directories(dir_ / "taken");
    std::ofstream(dir_ / "inv.csv") << "old";
    auto window = Start();
    window->Events.clear();
    if (*c.file != '\0') window->InventoryFile = (dir_ / c.file).string();
    window->Layer.MenuItemSaveInventoryClick();
    const bool error = c.has.rfind("error ", 0) == 0;
    if (error) {
      ASSERT_EQ(window->Events.size(), 1U) << c.name;
      EXPECT_EQ(window->Events[0].rfind(c.has, 0), 0U) << c.name << ": " << window->Events[0];
      EXPECT_EQ(ReadFile(dir_ / "inv.csv"), "old") << c.name;
      continue;
    }
    EXPECT_THAT(window->Events, testing::IsEmpty()) << c.name;
    if (c.has.empty()) {
      EXPECT_EQ(ReadFile(dir_ / "inv.csv"), "old") << c.name;
      continue;
    }
    const std::string text = ReadFile(dir_ / c.file);
    EXPECT_NE(text.find(c.has), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(window->StatusTexts[2].rfind("Inventory written to ", 0), 0U) << c.name;
  }
}

#ifndef _WIN32
// A new serial number at the address where the roster had another adapter:
// the readout asks once whether it replaces that one (no by default); yes
// carries the label over, and the status bar names the new adapter by it.
TEST_F(MainWindowLayerTest, ANewSerialAtAKnownAddressOffersTheReplacement) {
  for (const bool yes : {true, false}) {
    AppConfig = TAppConfig{};
    devsim::Options options;
    options.link = (dir_ / "ttyREPL").string();
    options.address = 5;
    options.serial = 0x1234;
    devsim::Simulator sim(options);
    const std::string port = sim.Start();
    const fs::path roster = dir_ / "tq4_roster.ini";
    std::ofstream(roster, std::ios::trunc)
        << "[SN 5555]\nSerial=5555\nAddress=5\nBaud=19200\nPort=" << port
        << "\nLabel=Boiler room\nLocation=\nNote=\n";
    WriteIni("[LINK]\nComPort=" + port + "\nBaudRate=19200\nAdapterAddr=0x05\n");
    auto window = Start();
    window->YesAnswer = yes;
    window->Layer.btnRQClick();
    window->Layer.btnRQClick();
    ASSERT_EQ(window->Questions.size(), 1U) << yes;
    EXPECT_NE(window->Questions[0].find("this replaces SN=5555?"), std::string::npos)
        << window->Questions[0];
    std::vector<RosterEntry> entries;
    ASSERT_TRUE(ReadRoster(roster.string(), entries));
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].replacedBy, yes ? "1234" : "") << yes;
    EXPECT_EQ(entries[1].label, yes ? "Boiler room" : "") << yes;
    EXPECT_EQ(window->StatusTexts[0].find("Boiler room") != std::string::npos, yes)
        << window->StatusTexts[0];
  }
}

#endif

}  // namespace
}  // namespace tq4
