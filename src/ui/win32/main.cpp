// TQ4 Cfg lite on Windows: starts the program in its fixed order, runs the
// main window's message loop, and lets the windows go at the end; nothing is
// saved at exit, since every change was saved when it was made.
#include <windows.h>

#include <commctrl.h>

#include <exception>
#include <memory>
#include <string>

#include "app/AppState.h"
#include "platform/ExecutablePath.h"
#include "platform/os/WinText.h"
#include "ui/StartUp.h"
#include "ui/win32/MainWindowView.h"
#include "ui/win32/Messages.h"
#include "ui/win32/PortSettingDialogView.h"
#include "ui/win32/SetAddrDialogView.h"

namespace {

// The Win32 windows of one run, created in the program's start-up order.
struct ApplicationWindows : tq4::ProgramWindows {
  ~ApplicationWindows() override {
    PortSettingDialog.reset();
    SetAddrDialog.reset();
    MainWindow.reset();
  }
  void CreateMainWindow() override {
    MainWindow = std::make_unique<tq4::win32::MainWindowView>(tq4::AppState);
  }
  void CreateSetAddrDialog() override {
    SetAddrDialog =
        std::make_unique<tq4::win32::SetAddrDialogView>(MainWindow->Handle(), &MainWindow->Layer());
  }
  void CreatePortSettingDialog() override {
    PortSettingDialog = std::make_unique<tq4::win32::PortSettingDialogView>(MainWindow->Handle(),
                                                                            &MainWindow->Layer());
  }

  std::unique_ptr<tq4::win32::MainWindowView> MainWindow;
  std::unique_ptr<tq4::win32::SetAddrDialogView> SetAddrDialog;
  std::unique_ptr<tq4::win32::PortSettingDialogView> PortSettingDialog;
};

}  // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int showCommand) {
  INITCOMMONCONTROLSEX controls{
      sizeof(INITCOMMONCONTROLSEX),
      ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
  InitCommonControlsEx(&controls);

  ApplicationWindows windows;
  std::string error;
  try {
    error = tq4::StartUp(tq4::ExecutablePath(), windows);
  } catch (const std::exception& e) {
    // A window that could not be created: the program does not start.
    error = e.what();
  }
  if (!error.empty()) {
    MessageBoxW(nullptr, tq4::win32::WideFromCp1251(error).c_str(), L"TQ4 Cfg lite",
                MB_OK | MB_ICONERROR);
    return 1;
  }
  ShowWindow(windows.MainWindow->Handle(), windows.MainWindow->FirstShowCommand(showCommand));
  UpdateWindow(windows.MainWindow->Handle());
  while (!tq4::win32::QuitPosted()) tq4::win32::WaitAndProcessMessages();
  return tq4::win32::QuitCode();
}
