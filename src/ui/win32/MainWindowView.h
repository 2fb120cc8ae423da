// The main window's Win32 view: the report pane, the bottom bar with Request,
// Auto, the poll-interval edit, the two port lamps and the log-file panel, the
// status bar and the menu, and a 50 ms SetTimer tick. What they do is
// MainWindow's (ui/MainWindow.h); this class creates the controls, forwards
// their messages to its MainWindow and shows what it says. Its wait is
// MsgWaitForMultipleObjects on an event that WakeUp sets, so the window keeps
// painting and no processor time goes while the device is silent.
#pragma once

#include <windows.h>

#include <string>

#include "ui/MainWindow.h"

namespace tq4::win32 {

// The window, its controls and the system objects they use. They are
// destroyed by this base's destructor, after the MainWindow member of the
// view has gone (and with it the port's event thread, which posts to the
// window and sets `wake`).
struct MainWindowControls {
  MainWindowControls() = default;
  MainWindowControls(const MainWindowControls&) = delete;
  MainWindowControls& operator=(const MainWindowControls&) = delete;
  ~MainWindowControls();

  HWND window = nullptr;
  HWND memo = nullptr;  // Memo1
  // Panel1 (the bottom bar) holds Panel2 (Request, Auto), Panel9 (the lamps),
  // Panel11 (the interval) and Panel10 (the log file).
  HWND panel1 = nullptr, panel2 = nullptr, panel9 = nullptr, panel10 = nullptr, panel11 = nullptr;
  HWND request = nullptr, autoRq = nullptr, interval = nullptr, logFile = nullptr,
       enableLog = nullptr;  // BitBtn1, chbAutoRq, EditRQInterval, EditLogFileName, chbLogFile
  HWND label1 = nullptr, label3 = nullptr, label5 = nullptr;
  HWND lampTx = nullptr, lampRx = nullptr;  // PanelTX, PanelRX
  HWND status = nullptr;                    // StatusBar1
  // The tooltips of the interval edit and of status panels 0, 1 and 2.
  HWND intervalTip = nullptr, panel0Tip = nullptr, statusTip = nullptr, panel2Tip = nullptr;
  HWND progress = nullptr;  // the progress box, made when first shown
  HFONT formFont = nullptr, memoFont = nullptr;
  HBRUSH memoBrush = nullptr;
  HACCEL accelerators = nullptr;
  HANDLE wake = nullptr;
};

class MainWindowView : public tq4::MainWindowView, private MainWindowControls {
 public:
  // Creates the window hidden and runs FormCreate (SettingsPath must be set).
  // Throws std::runtime_error, before any setting is applied or saved, when
  // the window cannot be created.
  explicit MainWindowView(TAppState& state);
  ~MainWindowView() override;

  HWND Handle() const { return window; }
  // What the window does.
  MainWindow& Layer() { return layer_; }

  // Inverts the check mark of the hidden "Data Log" item.
  void menuitemDataLogClick() { dataLog_ = !dataLog_; }

  // tq4::MainWindowView.
  void ClearReport() override;
  void AddReportLine(const std::string& text) override;
  bool DataLogChecked() const override { return dataLog_; }
  void ShowDataLogChecked(bool on) override { dataLog_ = on; }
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
  TFindChoice RunFindAdapters(const FindAdaptersSetup& setup) override;
  void RunCommission(const CommissionSetup& setup) override;
  std::optional<std::string> AskInventoryFile() override;
  bool AskYesNoDefaultYes(const std::string& question) override;
  void CopyReport() override;
  void ShowProgress(const std::string& text) override;
  void HideProgress() override;
  std::vector<TPlace> ScreenAreas() const override;
  TWindowPlace WindowPlace() const override;
  void ShowWindowPlace(const TWindowPlace& place) override;
  // The show command of the window's first ShowWindow for the one the
  // program was started with: maximised when the settings keep it so.
  int FirstShowCommand(int asked) const;
  // Stand-ins until the Win32 window does these.
  void WaitForEvents(Clock::time_point deadline) override;
  void WakeUp() override;
  void TickReadout(const std::function<void()>& readout) override { readout(); }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // The progress box's messages: Cancel, Escape and its close box cancel.
  static INT_PTR CALLBACK ProgressProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  // Places every control for the window's client size and `dpi_`.
  void Layout();
  void MakeFonts();
  // Panel 2's tooltip shows the whole text: the hint given for panel 2, or
  // else the panel's text.
  void UpdatePanel2Tip();
  // Takes the controls that lie wholly outside the client area out of the
  // Tab order, and puts those in sight back.
  void UpdateTabOrder();
  int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }
  // The client width that shows the report's widest line (kReportColumns
  // characters of the report font) whole in the pane.
  int ReportLineWidth() const;
  // The Copy command: Ctrl+C (`fromKey`) in an edit with a selection copies
  // that selection, as an edit's Ctrl+C does; otherwise, and from the menu,
  // the whole report (MainWindow::CopyReportClick).
  void CopyCommand(bool fromKey);
  bool SetTextQuietly(HWND control, const std::wstring& text);

  // The tooltip of status panel `index` (0, 1 or 2).
  HWND StatusTip(int index) const {
    return index == 0 ? panel0Tip : index == 1 ? statusTip : panel2Tip;
  }

  std::wstring intervalHint_, statusHint_, panel0Hint_;
  COLORREF intervalColour_ = 0;
  // Status panel 2's text, the hint given for it, and its tooltip's text.
  std::wstring panel2Text_, panel2Hint_, panel2TipText_;
  HWND focus_ = nullptr;        // the control that had the focus when the window was left
  RECT normal_{};               // the outer frame when last neither maximised nor minimised
  bool showMaximised_ = false;  // the settings keep the window maximised
  int dpi_ = 96;
  bool quiet_ = false;  // text set by the program: no change handler
  bool dataLog_ = false;
  // Declared after everything it calls: it goes first, and with it the port
  // and its event thread; the controls (the base) go after it.
  MainWindow layer_;
};

}  // namespace tq4::win32
