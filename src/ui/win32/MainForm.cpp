// The main window's Win32 view. See MainForm.h.
#include "ui/win32/MainForm.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/os/WinText.h"
#include "ui/win32/Dialogs.h"
#include "ui/win32/Messages.h"
#include "ui/win32/Screen.h"
#include "ui/win32/resource.h"

namespace tq4::win32 {

namespace {

constexpr wchar_t kMainClass[] = L"TQ4CfgMainWindow";
constexpr wchar_t kPanelClass[] = L"TQ4CfgPanel";
constexpr UINT kRxLampMessage = WM_APP + 1;
constexpr UINT_PTR kTimer1 = 1;

COLORREF ToColorRef(TColour c) { return RGB(c.Red, c.Green, c.Blue); }

// A panel: a bevelled box (DrawEdge flags) with an optional fill colour, which
// hands its children's notifications up to the main window.
struct PanelLook {
  UINT Edge = 0;
  bool Filled = false;
  COLORREF Fill = 0;
};

LRESULT CALLBACK PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* look = reinterpret_cast<PanelLook*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(panel, &ps);
      RECT r;
      GetClientRect(panel, &r);
      if (look != nullptr && look->Filled) {
        const HBRUSH brush = CreateSolidBrush(look->Fill);
        FillRect(dc, &r, brush);
        DeleteObject(brush);
      } else {
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      }
      if (look != nullptr && look->Edge != 0) DrawEdge(dc, &r, look->Edge, BF_RECT);
      EndPaint(panel, &ps);
      return 0;
    }
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return SendMessageW(GetParent(panel), message, wParam, lParam);
    case WM_NCDESTROY:
      delete look;
      SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(panel, message, wParam, lParam);
}

void RegisterClasses(HINSTANCE instance) {
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Repainted whole when resized: the bevel is drawn along the edges.
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &PanelProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kPanelClass;
  RegisterClassExW(&wc);
}

HWND MakePanel(HWND parent, UINT edge) {
  // A control parent: Tab goes through the controls on it.
  const HWND panel = CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"",
                                     WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                                     nullptr, GetModuleHandleW(nullptr), nullptr);
  auto* look = new PanelLook;
  look->Edge = edge;
  SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(look));
  return panel;
}

HWND MakeControl(HWND parent, const wchar_t* cls, const std::wstring& text, DWORD style, int id,
                 DWORD exStyle = 0) {
  return CreateWindowExW(exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                         parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

std::wstring LoadText(UINT id) {
  const wchar_t* text = nullptr;
  const int n = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
  return n > 0 ? std::wstring(text, static_cast<std::size_t>(n)) : std::wstring();
}

// A tooltip window with one tool: the control `tool`, or the rectangle `id`
// of `owner` when `tool` is null. Starts switched off.
HWND MakeTip(HWND owner, HWND tool, UINT_PTR id) {
  const HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                   WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_SUBCLASS | (tool != nullptr ? TTF_IDISHWND : 0);
  ti.hwnd = tool != nullptr ? GetParent(tool) : owner;
  ti.uId = tool != nullptr ? reinterpret_cast<UINT_PTR>(tool) : id;
  ti.lpszText = const_cast<wchar_t*>(L"");
  SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 400);
  SendMessageW(tip, TTM_ACTIVATE, FALSE, 0);
  return tip;
}

// Shows `text` as the tooltip's text, or switches the tooltip off when it is
// empty. `text` must live as long as the tooltip shows it.
void SetTip(HWND tip, HWND owner, HWND tool, UINT_PTR id, const std::wstring& text) {
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = tool != nullptr ? GetParent(tool) : owner;
  ti.uId = tool != nullptr ? reinterpret_cast<UINT_PTR>(tool) : id;
  ti.lpszText = const_cast<wchar_t*>(text.c_str());
  SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  SendMessageW(tip, TTM_ACTIVATE, text.empty() ? FALSE : TRUE, 0);
}

// The report pane is read-only: Tab, Enter and Escape act as in a dialog
// instead of going to the edit (a multi-line edit asks for all keys, and
// Wine's closes its parent on Escape); arrows and selection stay the pane's.
LRESULT CALLBACK ReportPaneProc(HWND pane, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR /*id*/, DWORD_PTR /*data*/) {
  if (message == WM_GETDLGCODE) {
    return DefSubclassProc(pane, message, wParam, lParam) & ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
  }
  return DefSubclassProc(pane, message, wParam, lParam);
}

}  // namespace

TForm1::TForm1(TAppState& state) : MainWindow(state) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterClasses(instance);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &TForm1::Proc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kMainClass;
  RegisterClassExW(&wc);

  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  memoBrush_ = CreateSolidBrush(RGB(0, 0, 0));
  accelerators_ = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_ACCEL));

  window_ = CreateWindowExW(0, kMainClass, LoadText(IDS_TITLE).c_str(),
                            WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                            LoadMenuW(instance, MAKEINTRESOURCEW(IDR_MAINMENU)), instance, this);
  if (window_ == nullptr) {
    // Nothing is applied or saved: a window without controls would read
    // empty texts and store them over the settings.
    throw std::runtime_error("The main window could not be created (error " +
                             std::to_string(GetLastError()) + ").");
  }
  dpi_ = WindowDpi(window_);
  MakeFonts();
  CreateControls();

  // Client area 309 x 335 below the menu bar, at 427, 149 on the screen.
  RECT r{0, 0, Scale(309), Scale(335)};
  AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, TRUE, 0);
  SetWindowPos(window_, nullptr, Scale(427), Scale(149), r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  KeepOnWorkArea(window_);
  Layout();
  SetLamp(TLamp::TX, kLampOff);
  SetLamp(TLamp::RX, kLampOff);
  SetMainAccelerators(window_, accelerators_);

  FormCreate();
  SetTimer(window_, kTimer1, kTimerMs, nullptr);
}

TForm1::~TForm1() {
  // Close the port and end its event thread before anything it calls goes.
  ReleasePort();
  KillTimer(window_, kTimer1);
  SetMainAccelerators(nullptr, nullptr);
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(intervalTip_);
  DestroyWindow(statusTip_);
  DestroyWindow(panel2Tip_);
  DestroyWindow(window_);
  DeleteObject(formFont_);
  DeleteObject(memoFont_);
  DeleteObject(memoBrush_);
  DestroyAcceleratorTable(accelerators_);
  CloseHandle(wake_);
}

void TForm1::MakeFonts() {
  if (formFont_ != nullptr) DeleteObject(formFont_);
  if (memoFont_ != nullptr) DeleteObject(memoFont_);
  // MS Sans Serif with an 11-pixel character height; the report in Courier New,
  // 13 pixels, Cyrillic.
  formFont_ = MakeFormFont(dpi_);
  memoFont_ = CreateFontW(-Scale(13), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, RUSSIAN_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          FIXED_PITCH | FF_MODERN, L"Courier New");
}

void TForm1::CreateControls() {
  // Created in reading order, which is the order of Tab: the report, Request,
  // Auto, the interval, the log file name, Enable Log.
  memo_ = MakeControl(window_, L"EDIT", L"",
                      ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_TABSTOP,
                      IDC_MEMO);
  SetWindowSubclass(memo_, &ReportPaneProc, 0, 0);
  panel1_ = MakePanel(window_, BDR_RAISEDOUTER);
  panel2_ = MakePanel(panel1_, BDR_SUNKENOUTER);
  panel9_ = MakePanel(panel1_, BDR_SUNKENINNER);
  panel11_ = MakePanel(panel1_, BDR_SUNKENOUTER);
  panel10_ = MakePanel(panel1_, BDR_SUNKENINNER);
  request_ = MakeControl(panel2_, L"BUTTON", LoadText(IDS_REQUEST), BS_PUSHBUTTON | WS_TABSTOP,
                         IDC_REQUEST);
  auto_ =
      MakeControl(panel2_, L"BUTTON", LoadText(IDS_AUTO), BS_AUTOCHECKBOX | WS_TABSTOP, IDC_AUTO);
  lampTx_ = MakePanel(panel9_, BDR_SUNKENINNER);
  lampRx_ = MakePanel(panel9_, BDR_SUNKENINNER);
  label3_ = MakeControl(panel11_, L"STATIC", LoadText(IDS_INTERVAL1), SS_LEFT, IDC_LABEL3);
  label5_ = MakeControl(panel11_, L"STATIC", LoadText(IDS_INTERVAL2), SS_LEFT, IDC_LABEL5);
  interval_ = MakeControl(panel11_, L"EDIT", L"2.0", ES_AUTOHSCROLL | WS_TABSTOP, IDC_INTERVAL,
                          WS_EX_CLIENTEDGE);
  label1_ = MakeControl(panel10_, L"STATIC", LoadText(IDS_LOGFILE), SS_LEFT, IDC_LABEL1);
  logFile_ = MakeControl(panel10_, L"EDIT", L"C:\\AdcData.log", ES_AUTOHSCROLL | WS_TABSTOP,
                         IDC_LOGFILE, WS_EX_CLIENTEDGE);
  enableLog_ = MakeControl(panel10_, L"BUTTON", LoadText(IDS_ENABLELOG),
                           BS_AUTOCHECKBOX | WS_TABSTOP, IDC_ENABLELOG);
  status_ = MakeControl(window_, STATUSCLASSNAMEW, L"", SBARS_SIZEGRIP, IDC_STATUS);
  intervalTip_ = MakeTip(window_, interval_, 0);
  // The status bar's tooltips: panel 1's hint, and panel 2's whole text
  // when the panel cuts it. Each tool is a panel's rectangle (id = index).
  for (const int index : {1, 2}) {
    const HWND tip = MakeTip(window_, nullptr, static_cast<UINT_PTR>(index));
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = window_;
    ti.uId = static_cast<UINT_PTR>(index);
    SendMessageW(tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    ti.uFlags = TTF_SUBCLASS;
    ti.hwnd = status_;
    ti.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    (index == 1 ? statusTip_ : panel2Tip_) = tip;
  }
}

void TForm1::UpdatePanel2Tip() {
  RECT part{};
  SendMessageW(status_, SB_GETRECT, 2, reinterpret_cast<LPARAM>(&part));
  const HDC dc = GetDC(status_);
  const HGDIOBJ old = SelectObject(dc, formFont_);
  SIZE size{};
  GetTextExtentPoint32W(dc, panel2Text_.c_str(), static_cast<int>(panel2Text_.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(status_, dc);
  // The panel draws its text inside a border and a small margin on each side.
  const bool cut = size.cx > part.right - part.left - Scale(6);
  panel2TipText_ = cut ? panel2Text_ : std::wstring();
  SetTip(panel2Tip_, status_, nullptr, 2, panel2TipText_);
}

void TForm1::Layout() {
  struct Place {
    HWND Control;
    int X, Y, W, H;
  };
  const Place places[] = {
      {panel2_, 32, 4, 120, 33},   {request_, 5, 4, 60, 25},     {auto_, 72, 8, 45, 17},
      {panel9_, 2, 26, 28, 10},    {lampTx_, 3, 2, 10, 6},       {lampRx_, 15, 2, 10, 6},
      {panel11_, 154, 4, 150, 33}, {label3_, 4, 4, 58, 12},      {label5_, 4, 16, 58, 13},
      {interval_, 64, 4, 81, 21},  {panel10_, 306, 4, 337, 33},  {label1_, 4, 6, 38, 13},
      {logFile_, 44, 4, 205, 21},  {enableLog_, 258, 6, 76, 17},
  };
  for (const Place& p : places) {
    MoveWindow(p.Control, Scale(p.X), Scale(p.Y), Scale(p.W), Scale(p.H), TRUE);
  }
  // Labels take the size of their text, whatever font this system gives.
  // Where a label comes out wider than the room the form leaves it, the edit
  // beside it starts after the label's text and keeps its right edge (with
  // Wine's MS Sans Serif, "опроса (S):" is a pixel too wide for its 60).
  const HDC dc = GetDC(window_);
  const HGDIOBJ old = SelectObject(dc, formFont_);
  const struct {
    HWND Label;
    HWND Edit;
    int EditX, EditRight;  // the edit's place in the form
  } rows[] = {
      {label3_, interval_, 64, 145}, {label5_, interval_, 64, 145}, {label1_, logFile_, 44, 249}};
  int intervalX = Scale(64);
  int logFileX = Scale(44);
  for (const auto& row : rows) {
    const std::wstring text = WindowText(row.Label);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SetWindowPos(row.Label, nullptr, 0, 0, size.cx + 1, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT label;
    GetWindowRect(row.Label, &label);
    MapWindowPoints(nullptr, GetParent(row.Label), reinterpret_cast<POINT*>(&label), 2);
    int& x = row.Edit == interval_ ? intervalX : logFileX;
    x = std::max(x, static_cast<int>(label.right) + Scale(2));
  }
  for (const auto& row : {rows[0], rows[2]}) {
    const int x = row.Edit == interval_ ? intervalX : logFileX;
    if (x == Scale(row.EditX)) continue;
    RECT edit;
    GetWindowRect(row.Edit, &edit);
    MoveWindow(row.Edit, x, Scale(4), std::max(Scale(row.EditRight) - x, Scale(20)),
               edit.bottom - edit.top, TRUE);
  }
  SelectObject(dc, old);
  ReleaseDC(window_, dc);
  for (HWND w : {memo_, request_, auto_, label1_, label3_, label5_, interval_, logFile_, enableLog_,
                 status_}) {
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(w == memo_ ? memoFont_ : formFont_), TRUE);
  }
  // The status bar sizes itself at the bottom; the bar of height 40 sits above
  // it and the report takes the rest.
  SendMessageW(status_, WM_SIZE, 0, 0);
  RECT client, bar;
  GetClientRect(window_, &client);
  GetWindowRect(status_, &bar);
  const int statusHeight = bar.bottom - bar.top;
  const int barTop = client.bottom - statusHeight - Scale(40);
  MoveWindow(memo_, 0, 0, client.right, barTop > 0 ? barTop : 0, TRUE);
  MoveWindow(panel1_, 0, barTop, client.right, Scale(40), TRUE);
  const int parts[] = {Scale(50), Scale(50 + 80), -1};
  SendMessageW(status_, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
  for (const int index : {1, 2}) {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = status_;
    ti.uId = static_cast<UINT_PTR>(index);
    SendMessageW(status_, SB_GETRECT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&ti.rect));
    SendMessageW(index == 1 ? statusTip_ : panel2Tip_, TTM_NEWTOOLRECTW, 0,
                 reinterpret_cast<LPARAM>(&ti));
  }
  UpdatePanel2Tip();
}

LRESULT CALLBACK TForm1::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->window_ == nullptr) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->Handle(message, wParam, lParam);
}

LRESULT TForm1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      switch (id) {
        case IDM_REQUEST:
          btnRQClick();
          return 0;
        case IDM_SETNETADDR:
          MenuItemSetNetAddrClick();
          return 0;
        case IDM_EXIT:
          Exit1Click();
          return 0;
        case IDM_COMPORT:
          COMPort1Click();
          return 0;
        case IDM_FINDADAPTERS:
          MenuItemFindAdaptersClick();
          return 0;
        case IDC_REQUEST:
          if (code == BN_CLICKED) btnRQClick();
          return 0;
        case IDOK:  // Enter, from the keyboard handling of the message loop
          if (GetFocus() == request_) SendMessageW(request_, BM_CLICK, 0, 0);
          return 0;
        case IDC_ENABLELOG:
          if (code == BN_CLICKED) chbLogFileClick();
          return 0;
        case IDC_INTERVAL:
          if (code == EN_CHANGE && !quiet_) EditRQIntervalChange();
          return 0;
        case IDC_LOGFILE:
          if (code == EN_CHANGE && !quiet_) EditLogFileNameChange();
          return 0;
        default:
          break;
      }
      break;
    }
    case WM_TIMER:
      if (wParam == kTimer1) Timer1Timer();
      return 0;
    case kRxLampMessage:
      SetLamp(TLamp::RX, kRxActive);
      return 0;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) == memo_) {
        // The report: silver on black.
        const HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(192, 192, 192));
        SetBkColor(dc, RGB(0, 0, 0));
        return reinterpret_cast<LRESULT>(memoBrush_);
      }
      break;
    case WM_CTLCOLOREDIT:
      if (reinterpret_cast<HWND>(lParam) == interval_) {
        const HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, intervalColour_);
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_ACTIVATE:
      // The control that had the focus gets it back (Request the first
      // time); a window that is not a dialog would otherwise keep the focus
      // itself, and Tab would start nowhere.
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window_, focus)) focus_ = focus;
      } else if (HIWORD(wParam) == 0) {
        SetFocus(focus_ != nullptr && IsWindowEnabled(focus_) ? focus_ : request_);
      }
      return 0;
    case WM_SETFOCUS:
      SetFocus(focus_ != nullptr && IsWindowEnabled(focus_) ? focus_ : request_);
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wParam);
      MakeFonts();
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_SHOWWINDOW:
      if (wParam != FALSE) WindowShown();
      break;
    case WM_CLOSE:
      // Closing the main window ends the program: a dialog still running ends
      // too, and so does an exchange waiting for the device. The window goes
      // when the message loop has ended.
      WindowClosing();
      ShowWindow(window_, SW_HIDE);
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

void TForm1::ClearReport() { SetWindowTextW(memo_, L""); }

void TForm1::AddReportLine(const std::string& text) {
  // One line added at the end, as a memo's lines are.
  const std::wstring line = WideFromCp1251(text) + L"\r\n";
  const int end = GetWindowTextLengthW(memo_);
  SendMessageW(memo_, EM_SETSEL, end, end);
  SendMessageW(memo_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
}

void TForm1::WaitForEvents(Clock::time_point deadline) {
  ProcessPendingMessages();
  if (WaitForSingleObject(wake_, 0) == WAIT_OBJECT_0) return;
  const auto left = deadline - MonotonicNow();
  if (left <= Clock::duration::zero()) return;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  WaitForMessagesOrEvent(wake_, static_cast<DWORD>(ms));
}

void TForm1::WakeUp() { SetEvent(wake_); }

void TForm1::SetLamp(TLamp lamp, TColour colour) {
  const HWND panel = lamp == TLamp::TX ? lampTx_ : lampRx_;
  auto* look = reinterpret_cast<PanelLook*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
  const COLORREF fill = ToColorRef(colour);
  if (look == nullptr || (look->Filled && look->Fill == fill)) return;
  look->Filled = true;
  look->Fill = fill;
  InvalidateRect(panel, nullptr, FALSE);
}

void TForm1::PostRxLamp() { PostMessageW(window_, kRxLampMessage, 0, 0); }

void TForm1::ShowStatusText(int index, const std::string& text) {
  const std::wstring wide = WideFromCp1251(text);
  SendMessageW(status_, SB_SETTEXTW, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(wide.c_str()));
  if (index == 2) {
    panel2Text_ = wide;
    UpdatePanel2Tip();
  }
  // Paint now: "Port locked" is followed by a pause without messages.
  UpdateWindow(status_);
}

void TForm1::ShowStatusHint(int index, const std::string& hint) {
  if (index != 1) return;
  statusHint_ = WideFromUtf8(hint);
  SetTip(statusTip_, status_, nullptr, 1, statusHint_);
}

bool TForm1::AutoChecked() const { return SendMessageW(auto_, BM_GETCHECK, 0, 0) == BST_CHECKED; }

std::string TForm1::IntervalText() const { return Cp1251FromWide(WindowText(interval_)); }

void TForm1::ShowIntervalLook(TColour colour, const std::string& hint) {
  if (intervalColour_ != ToColorRef(colour)) {
    intervalColour_ = ToColorRef(colour);
    InvalidateRect(interval_, nullptr, TRUE);
  }
  intervalHint_ = WideFromCp1251(hint);
  SetTip(intervalTip_, nullptr, interval_, 0, intervalHint_);
}

std::string TForm1::LogFileNameText() const { return AnsiFromWide(WindowText(logFile_)); }

bool TForm1::LogEnabledChecked() const {
  return SendMessageW(enableLog_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool TForm1::SetTextQuietly(HWND control, const std::wstring& text) {
  if (WindowText(control) == text) return false;
  quiet_ = true;
  SetWindowTextW(control, text.c_str());
  quiet_ = false;
  return true;
}

bool TForm1::ShowIntervalText(const std::string& text) {
  return SetTextQuietly(interval_, WideFromCp1251(text));
}

bool TForm1::ShowLogFileName(const std::string& name) {
  return SetTextQuietly(logFile_, WideFromAnsi(name));
}

bool TForm1::ShowLogEnabled(bool on) {
  if (LogEnabledChecked() == on) return false;
  // BM_SETCHECK raises no click.
  SendMessageW(enableLog_, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
  return true;
}

void TForm1::ShowErrorBox(const std::string& message) {
  MessageBoxW(window_, WideFromCp1251(message).c_str(), LoadText(IDS_TITLE).c_str(),
              MB_OK | MB_ICONERROR);
}

void TForm1::ShowHelpBox(const std::string& text) { ShowConfirmBox(window_, text); }

void TForm1::SoundBeep() { MessageBeep(MB_OK); }

void TForm1::CloseWindow() { SendMessageW(window_, WM_CLOSE, 0, 0); }

bool TForm1::AskYesNo(const std::string& question) {
  return MessageBoxW(window_, WideFromCp1251(question).c_str(), LoadText(IDS_TITLE).c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

int TForm1::RunFindAdapters(DeviceCommands& commands) {
  return TfrmFindAdapters::Run(window_, commands);
}

TPortSettingDialog* TForm1::PortSettingDialog() const { return frmPortSetting; }
TSetAddrDialog* TForm1::SetAddrDialog() const { return frmSetAddr; }

}  // namespace tq4::win32
