// What the main window shows: the report, the lamps, the status bar, the
// bottom bar's texts and the message boxes. See MainWindowView.h.
#include "ui/win32/MainWindowView.h"

#include "ui/win32/Messages.h"

#include <commctrl.h>

#include <cstring>

#include "platform/os/WinText.h"
#include "ui/FormDesign.h"
#include "ui/win32/CommissionDialogView.h"
#include "ui/win32/FindAdaptersDialogView.h"
#include "ui/win32/MainWindowParts.h"
#include "ui/win32/SaveBox.h"
#include "ui/win32/Screen.h"
#include "ui/win32/StateDialogView.h"
#include "ui/win32/resource.h"

namespace tq4::win32 {

namespace {

// A text in this system's code page, as UTF-8.
std::string AnsiToUtf8(const std::string& text) { return Utf8FromWide(WideFromAnsi(text)); }

// The help box: the text (code page 1251, at `lParam`) under the caption
// "Confirm", with a question icon and the buttons Yes, Abort, Retry and
// Ignore. Modal, like the message box it stands for; the answer is not used.
INT_PTR CALLBACK ConfirmProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      ApplyFormFont(dialog);
      PlaceOverOwner(dialog);
      SetDlgItemTextW(dialog, IDC_CONFIRMTEXT,
                      WideFromCp1251(*reinterpret_cast<const std::string*>(lParam)).c_str());
      SendDlgItemMessageW(dialog, IDC_CONFIRMICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_QUESTION)), 0);
      return TRUE;
    case WM_COMMAND:
      // Any button ends the box; Escape and the close box come as IDCANCEL.
      if (HIWORD(wParam) == BN_CLICKED) EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      EndDialog(dialog, IDABORT);
      return TRUE;
    case WM_DESTROY:
      ReleaseFormFont(dialog);
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void MainWindowView::ClearReport() { SetWindowTextW(memo, L""); }

void MainWindowView::AddReportLine(const std::string& text) {
  // One line added at the end, as a memo's lines are.
  const std::wstring line = WideFromCp1251(text) + L"\r\n";
  const int end = GetWindowTextLengthW(memo);
  SendMessageW(memo, EM_SETSEL, end, end);
  SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
}

void MainWindowView::SetLamp(TLamp lamp, TColour colour) {
  const HWND panel = lamp == TLamp::TX ? lampTx : lampRx;
  auto* look = reinterpret_cast<PanelLook*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
  const COLORREF fill = ToColorRef(colour);
  if (look == nullptr || (look->Filled && look->Fill == fill)) return;
  look->Filled = true;
  look->Fill = fill;
  InvalidateRect(panel, nullptr, FALSE);
}

void MainWindowView::PostRxLamp() { PostMessageW(window, kRxLampMessage, 0, 0); }

void MainWindowView::ShowStatusText(int index, const std::string& text) {
  const std::wstring wide = WideFromCp1251(text);
  SendMessageW(status, SB_SETTEXTW, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(wide.c_str()));
  if (index == 2) {
    panel2Text_ = wide;
    UpdatePanel2Tip();
  }
  // Paint now: "Port locked" is followed by a pause without messages.
  UpdateWindow(status);
}

void MainWindowView::ShowStatusHint(int index, const std::string& hint) {
  if (index == 2) {
    panel2Hint_ = WideFromUtf8(hint);
    UpdatePanel2Tip();
    return;
  }
  if (index != 0 && index != 1) return;
  std::wstring& kept = index == 0 ? panel0Hint_ : statusHint_;
  kept = WideFromUtf8(hint);
  SetTip(StatusTip(index), status, nullptr, static_cast<UINT_PTR>(index), kept);
}

bool MainWindowView::AutoChecked() const {
  return SendMessageW(autoRq, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::string MainWindowView::IntervalText() const { return Cp1251FromWide(WindowText(interval)); }

void MainWindowView::ShowIntervalLook(TColour colour, const std::string& hint) {
  if (intervalColour_ != ToColorRef(colour)) {
    intervalColour_ = ToColorRef(colour);
    InvalidateRect(interval, nullptr, TRUE);
  }
  intervalHint_ = WideFromCp1251(hint);
  SetTip(intervalTip, nullptr, interval, 0, intervalHint_);
}

std::string MainWindowView::LogFileNameText() const { return AnsiFromWide(WindowText(logFile)); }

bool MainWindowView::LogEnabledChecked() const {
  return SendMessageW(enableLog, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool MainWindowView::SetTextQuietly(HWND control, const std::wstring& text) {
  if (WindowText(control) == text) return false;
  quiet_ = true;
  SetWindowTextW(control, text.c_str());
  quiet_ = false;
  return true;
}

bool MainWindowView::ShowIntervalText(const std::string& text) {
  return SetTextQuietly(interval, WideFromCp1251(text));
}

bool MainWindowView::ShowLogFileName(const std::string& name) {
  // The settings file may hold the name as UTF-8 (written on Linux) or in
  // this system's code page.
  return SetTextQuietly(logFile, WideFromUtf8(SettingsTextToUtf8(name, &AnsiToUtf8)));
}

bool MainWindowView::ShowLogEnabled(bool on) {
  if (LogEnabledChecked() == on) return false;
  // BM_SETCHECK raises no click.
  SendMessageW(enableLog, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
  return true;
}

void MainWindowView::ShowErrorBox(const std::string& message) {
  MessageBoxW(window, WideFromCp1251(message).c_str(), LoadText(IDS_TITLE).c_str(),
              MB_OK | MB_ICONERROR);
}

void MainWindowView::ShowHelpBox(const std::string& text) {
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_CONFIRM), window, &ConfirmProc,
                  reinterpret_cast<LPARAM>(&text));
}

void MainWindowView::SoundBeep() { MessageBeep(MB_OK); }

void MainWindowView::CloseWindow() { SendMessageW(window, WM_CLOSE, 0, 0); }

bool MainWindowView::AskYesNo(const std::string& question) {
  return MessageBoxW(window, WideFromCp1251(question).c_str(), LoadText(IDS_TITLE).c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

bool MainWindowView::AskYesNoDefaultYes(const std::string& question) {
  return MessageBoxW(window, WideFromCp1251(question).c_str(), LoadText(IDS_TITLE).c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1) == IDYES;
}

void MainWindowView::CopyReport() {
  // The report as the pane holds it, every line, as plain text.
  const std::wstring text = WindowText(memo);
  if (OpenClipboard(window) == FALSE) return;
  EmptyClipboard();
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* at = GlobalLock(block)) {
      std::memcpy(at, text.c_str(), bytes);
      GlobalUnlock(block);
      if (SetClipboardData(CF_UNICODETEXT, block) == nullptr) GlobalFree(block);
    } else {
      GlobalFree(block);
    }
  }
  CloseClipboard();
}

void MainWindowView::CopyCommand(bool fromKey) {
  const HWND focus = GetFocus();
  DWORD from = 0;
  DWORD to = 0;
  if (fromKey && (focus == memo || focus == interval || focus == logFile)) {
    SendMessageW(focus, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  }
  if (from != to) {
    SendMessageW(focus, WM_COPY, 0, 0);
    return;
  }
  layer_.CopyReportClick();
}

int MainWindowView::ReportLineWidth() const {
  const HDC dc = GetDC(window);
  const HGDIOBJ old = SelectObject(dc, memoFont);
  const std::wstring line(kReportColumns, L'X');
  SIZE size{};
  GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  // The edit's margins on both sides, and the caret's room after the text.
  const auto margins = static_cast<DWORD>(SendMessageW(memo, EM_GETMARGINS, 0, 0));
  return static_cast<int>(size.cx) + LOWORD(margins) + HIWORD(margins) + Scale(4);
}

INT_PTR CALLBACK MainWindowView::ProgressProc(HWND box, UINT message, WPARAM wParam,
                                              LPARAM /*lParam*/) {
  auto* self = reinterpret_cast<MainWindowView*>(GetWindowLongPtrW(box, DWLP_USER));
  if (self == nullptr) return message == WM_INITDIALOG ? TRUE : FALSE;
  const bool cancel = (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) || message == WM_CLOSE;
  if (!cancel) return FALSE;
  self->layer_.CancelProgressClick();
  return TRUE;
}

void MainWindowView::ShowProgress(const std::string& text) {
  if (progress == nullptr) {
    progress = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROGRESS), window,
                                  &MainWindowView::ProgressProc, 0);
    if (progress == nullptr) return;
    SetWindowLongPtrW(progress, DWLP_USER, reinterpret_cast<LONG_PTR>(this));
    ApplyFormFont(progress);
    SetProgramIcon(progress);
    FitLabelHeights(progress);
    // Escape and Tab reach it while the check's wait pumps the messages.
    AddDialog(progress);
  }
  SetDlgItemTextW(progress, IDC_PROGRESSTEXT, WideFromCp1251(text).c_str());
  if (IsWindowVisible(progress) == FALSE) {
    PlaceOverOwner(progress);
    ShowWindow(progress, SW_SHOW);
  }
  UpdateWindow(progress);
}

void MainWindowView::HideProgress() {
  if (progress == nullptr || IsWindowVisible(progress) == FALSE) return;
  ShowWindow(progress, SW_HIDE);
  // The main window takes the focus back.
  SetActiveWindow(window);
}

std::vector<TPlace> MainWindowView::ScreenAreas() const {
  std::vector<TPlace> areas;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        if (GetMonitorInfoW(monitor, &mi) == FALSE) return TRUE;
        const RECT& w = mi.rcWork;
        auto& list = *reinterpret_cast<std::vector<TPlace>*>(data);
        const TPlace area{w.left, w.top, w.right - w.left, w.bottom - w.top};
        // The primary monitor first.
        if ((mi.dwFlags & MONITORINFOF_PRIMARY) != 0) {
          list.insert(list.begin(), area);
        } else {
          list.push_back(area);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&areas));
  return areas;
}

TWindowPlace MainWindowView::WindowPlace() const {
  return {{normal_.left, normal_.top, normal_.right - normal_.left, normal_.bottom - normal_.top},
          IsZoomed(window) != FALSE};
}

void MainWindowView::ShowWindowPlace(const TWindowPlace& place) {
  SetWindowPos(window, nullptr, place.Normal.Left, place.Normal.Top, place.Normal.Width,
               place.Normal.Height, SWP_NOZORDER | SWP_NOACTIVATE);
  GetWindowRect(window, &normal_);
  showMaximised_ = place.Maximised;
}

int MainWindowView::FirstShowCommand(int asked) const {
  const bool plain = asked == SW_SHOWNORMAL || asked == SW_SHOWDEFAULT || asked == SW_SHOW;
  return showMaximised_ && plain ? SW_SHOWMAXIMIZED : asked;
}

TFindChoice MainWindowView::RunFindAdapters(const FindAdaptersSetup& setup) {
  return FindAdaptersDialogView::Run(window, setup);
}

void MainWindowView::RunCommission(const CommissionSetup& setup) {
  CommissionDialogView::Run(window, setup);
}

std::optional<std::string> MainWindowView::AskInventoryFile() {
  const std::optional<std::wstring> path =
      AskSavePath(window, L"Save inventory", L"inventory.csv",
                  L"CSV files (*.csv)\0*.csv\0HTML pages (*.html)\0*.html\0", L"csv");
  if (!path) return std::nullopt;
  return AnsiFromWide(*path);
}

}  // namespace tq4::win32
