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
#include "ui/win32/Dialogs.h"
#include "ui/win32/MainForm.h"
#include "ui/win32/Messages.h"

namespace {

// The Win32 windows of one run, created in the program's start-up order.
struct TWin32Windows : tq4::ProgramWindows {
  ~TWin32Windows() override {
    tq4::win32::frmPortSetting = nullptr;
    tq4::win32::frmSetAddr = nullptr;
    PortSetting.reset();
    SetAddr.reset();
    Form1.reset();
  }
  void CreateMainWindow() override { Form1 = std::make_unique<tq4::win32::TForm1>(tq4::AppState); }
  void CreateSetAddrDialog() override {
    SetAddr = std::make_unique<tq4::win32::TfrmSetAddr>(Form1->Handle());
    tq4::win32::frmSetAddr = SetAddr.get();
  }
  void CreatePortSettingDialog() override {
    PortSetting = std::make_unique<tq4::win32::TfrmPortSetting>(Form1->Handle());
    tq4::win32::frmPortSetting = PortSetting.get();
  }

  std::unique_ptr<tq4::win32::TForm1> Form1;
  std::unique_ptr<tq4::win32::TfrmSetAddr> SetAddr;
  std::unique_ptr<tq4::win32::TfrmPortSetting> PortSetting;
};

}  // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int showCommand) {
  INITCOMMONCONTROLSEX controls{
      sizeof(INITCOMMONCONTROLSEX),
      ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
  InitCommonControlsEx(&controls);

  TWin32Windows windows;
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
  ShowWindow(windows.Form1->Handle(), showCommand);
  UpdateWindow(windows.Form1->Handle());
  while (!tq4::win32::QuitPosted()) tq4::win32::WaitAndProcessMessages();
  return tq4::win32::QuitCode();
}
