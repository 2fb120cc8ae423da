// The main window's Win32 view: the report pane, the bottom bar with Request,
// Auto, the poll-interval edit, the two port lamps and the log-file panel, the
// status bar and the menu, and a 50 ms SetTimer tick. What they do is
// MainWindow's (ui/MainWindow.h); this class creates the controls, forwards
// their messages and shows what the layer says.
//
// The window is also the host the device commands run in: its wait is
// MsgWaitForMultipleObjects on an event that WakeUp sets, so the window keeps
// painting and no processor time goes while the device is silent.
#pragma once

#include <windows.h>

#include <array>
#include <string>

#include "ui/MainWindow.h"

namespace tq4::win32 {

class TForm1 : public MainWindow {
 public:
  // Creates the window hidden and runs FormCreate (SettingsPath must be set).
  // Throws std::runtime_error, before any setting is applied or saved, when
  // the window cannot be created.
  explicit TForm1(TAppState& state);
  ~TForm1() override;

  HWND Handle() const { return window_; }

  // Inverts the check mark of the hidden "Data Log" item.
  void menuitemDataLogClick() { dataLog_ = !dataLog_; }

  // DeviceHost: the Win32 part.
  void ClearReport() override;
  void AddReportLine(const std::string& text) override;
  bool DataLogChecked() const override { return dataLog_; }
  void WaitForEvents(Clock::time_point deadline) override;
  void WakeUp() override;

 protected:
  // MainWindow's view.
  void SetLamp(TLamp lamp, TColour colour) override;
  void PostRxLamp() override;
  void ShowStatusText(int index, const std::string& text) override;
  void ShowStatusHint(int index, const std::string& hint) override;
  bool AutoChecked() const override;
  std::string IntervalText() const override;
  void ShowIntervalLook(TColour colour, const std::string& hint) override;
  std::string LogFileNameText() const override;
  bool LogEnabledChecked() const override;
  bool ShowIntervalText(const std::string& text) override;
  bool ShowLogFileName(const std::string& name) override;
  bool ShowLogEnabled(bool on) override;
  void ShowErrorBox(const std::string& message) override;
  void ShowHelpBox(const std::string& text) override;
  void SoundBeep() override;
  void CloseWindow() override;
  bool AskYesNo(const std::string& question) override;
  int RunFindAdapters(DeviceCommands& commands) override;
  TPortSettingDialog* PortSettingDialog() const override;
  TSetAddrDialog* SetAddrDialog() const override;

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  // Places every control for the window's client size and `dpi_`.
  void Layout();
  void MakeFonts();
  // Panel 2's tooltip shows the panel's whole text while the panel cuts it.
  void UpdatePanel2Tip();
  int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }
  bool SetTextQuietly(HWND control, const std::wstring& text);

  HWND window_ = nullptr;
  HWND memo_ = nullptr;
  HWND panel1_ = nullptr, panel2_ = nullptr, panel9_ = nullptr, panel10_ = nullptr,
       panel11_ = nullptr;
  HWND request_ = nullptr, auto_ = nullptr, interval_ = nullptr, logFile_ = nullptr,
       enableLog_ = nullptr;
  HWND label1_ = nullptr, label3_ = nullptr, label5_ = nullptr;
  HWND lampTx_ = nullptr, lampRx_ = nullptr;
  HWND status_ = nullptr;
  HWND focus_ = nullptr;  // the control that had the focus when the window was left
  HWND intervalTip_ = nullptr, statusTip_ = nullptr, panel2Tip_ = nullptr;
  std::wstring intervalHint_, statusHint_;
  std::wstring panel2Text_, panel2TipText_;  // status panel 2, and its tooltip's text
  COLORREF intervalColour_ = RGB(0, 0, 0);
  HFONT formFont_ = nullptr, memoFont_ = nullptr;
  HBRUSH memoBrush_ = nullptr;
  HACCEL accelerators_ = nullptr;
  HANDLE wake_ = nullptr;
  int dpi_ = 96;
  bool quiet_ = false;  // text set by the program: no change handler
  bool dataLog_ = false;
};

}  // namespace tq4::win32
