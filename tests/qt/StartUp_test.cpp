// Start-up: the settings file is created or completed and written back, the
// controls show the stored values (the interval rounded to one decimal), and
// a settings file that cannot be written ends the start before any window.
#include <QLabel>
#include <cstdlib>
#include <fstream>

#include "TestWindows.h"
#include "UiTest.h"
#include "app/AppState.h"
#include "app/rcfile.h"
#include "port/Port_new.h"

namespace tq4::uitest {
namespace {

using StartUpTest = UiTest;

TEST_F(StartUpTest, WithoutSettingsFileCreatesItAndShowsTheDefaults) {
  WriteCounter writes(Dir(), "tq4_cfg.ini");
  qt::ApplicationWindows windows;
  ASSERT_EQ(StartUp(ExePath().string(), windows), "");
  qt::MainWindowView& form = *windows.MainWindow;

  EXPECT_EQ(form.EditRQInterval->text(), "2.0 ");
  EXPECT_EQ(form.EditLogFileName->text(), "e:\\tq9_Data.log");
  EXPECT_FALSE(form.chbLogFile->isChecked());
  EXPECT_FALSE(form.chbAutoRq->isChecked());
  EXPECT_EQ(AppState.RequestInterval, 2.0L);
  EXPECT_FALSE(form.Layer().Port1->Active());
  EXPECT_EQ(form.Layer().Port1->Settings().PortName(), "COM1");
  EXPECT_EQ(form.Layer().Port1->Settings().BaudRate(), 4800);
  EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());
  EXPECT_TRUE(form.EditRQInterval->toolTip().isEmpty());
  // Panel 0 names the port, its rate and the adapter asked; the port is not
  // open yet.
  EXPECT_EQ(form.StatusPanelText(0), "COM1 4800, 255");
  for (int i = 1; i < 3; ++i) EXPECT_EQ(form.StatusPanelText(i), "") << i;

  // InitSettings, then the log file edit (its text differs from the form's)
  // and the interval edit.
  EXPECT_EQ(writes.Count(), 3);
  const std::string ini = ReadFile(IniPath());
  for (const char* line :
       {"ComPort=COM1", "BaudRate=4800", "LogFile=e:\\tq9_Data.log", "EnableLog=0", "Interval=2"}) {
    EXPECT_NE(ini.find(line), std::string::npos) << line;
  }

  // Both dialogs exist, hidden; the main window is not shown until asked.
  ASSERT_NE(windows.SetAddrDialog, nullptr);
  ASSERT_NE(windows.PortSettingDialog, nullptr);
  EXPECT_EQ(form.Layer().SetAddrDialogInUse(), &windows.SetAddrDialog->Dialog());
  EXPECT_EQ(form.Layer().PortSettingDialogInUse(), &windows.PortSettingDialog->Dialog());
  EXPECT_FALSE(windows.SetAddrDialog->isVisible());
  EXPECT_FALSE(windows.PortSettingDialog->isVisible());
}

TEST_F(StartUpTest, StoredValuesReachTheControlsAndTheIntervalIsRounded) {
  WriteFile(IniPath(),
            "; kept\n[LINK]\nComPort=/dev/ttyUSB7\nBaudRate=9600\n[LOG]\n"
            "LogFile=/tmp/x.log\nEnableLog=1\n[Request]\nInterval=2.46\n");
  WriteCounter writes(Dir(), "tq4_cfg.ini");
  qt::ApplicationWindows windows;
  ASSERT_EQ(StartUp(ExePath().string(), windows), "");
  qt::MainWindowView& form = *windows.MainWindow;

  EXPECT_EQ(form.EditRQInterval->text(), "2.5 ");
  EXPECT_EQ(AppState.RequestInterval, 2.5L);
  EXPECT_EQ(AppConfig.Interval, 2.5L);
  EXPECT_TRUE(form.chbLogFile->isChecked());
  EXPECT_EQ(form.EditLogFileName->text(), "/tmp/x.log");
  EXPECT_EQ(form.Layer().Port1->Settings().PortName(), "/dev/ttyUSB7");
  EXPECT_EQ(form.Layer().Port1->Settings().BaudRate(), 9600);
  // InitSettings, the box, the log file edit, the interval edit.
  EXPECT_EQ(writes.Count(), 4);
  const std::string ini = ReadFile(IniPath());
  EXPECT_NE(ini.find("Interval=2.5"), std::string::npos);
  EXPECT_EQ(ini.find("Interval=2.46"), std::string::npos);
  EXPECT_NE(ini.find("; kept"), std::string::npos);
}

TEST_F(StartUpTest, UnwritableSettingsFileEndsTheStartBeforeAnyWindow) {
  // The program's folder is missing, so the settings go to the user's folders,
  // and a plain file stands where those folders would be made.
  const fs::path missing = Dir() / "no-such-dir" / "tq4_cfg";
  const fs::path blocker = Dir() / "blocker";
  std::ofstream(blocker) << "";
  // NOLINTBEGIN(concurrency-mt-unsafe): the environment changes before the
  // window's threads start and is put back after the start.
  const char* const vars[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  std::string saved[2];
  bool had[2];
  for (int i = 0; i < 2; ++i) {
    const char* v = std::getenv(vars[i]);
    had[i] = v != nullptr;
    saved[i] = had[i] ? v : "";
    ::setenv(vars[i], blocker.c_str(), 1);
  }
  qt::ApplicationWindows windows;
  const std::string error = StartUp(missing.string(), windows);
  for (int i = 0; i < 2; ++i) {
    had[i] ? ::setenv(vars[i], saved[i].c_str(), 1) : ::unsetenv(vars[i]);
  }
  // NOLINTEND(concurrency-mt-unsafe)
  EXPECT_EQ(error, "Unable to write to " + (blocker / "tq4-cfg-lite" / "tq4_cfg.ini").string());
  EXPECT_EQ(windows.MainWindow, nullptr);
  EXPECT_EQ(windows.SetAddrDialog, nullptr);
  EXPECT_EQ(windows.PortSettingDialog, nullptr);
}

}  // namespace
}  // namespace tq4::uitest
