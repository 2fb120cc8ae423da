// The main window's Win32 view. See MainWindowView.h.
#include "ui/win32/MainWindowView.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/os/WinText.h"
#include "ui/FormDesign.h"
#include "ui/win32/FindAdaptersDialogView.h"
#include "ui/win32/Messages.h"
#include "ui/win32/Screen.h"
#include "ui/win32/StateDialogView.h"
#include "ui/win32/resource.h"

namespace tq4::win32 {

namespace {

constexpr wchar_t kMainClass[] = L"TQ4CfgMainWindow";
constexpr wchar_t kPanelClass[] = L"TQ4CfgPanel";
constexpr UINT kRxLampMessage = WM_APP + 1;
constexpr UINT_PTR kTimer1 = 1;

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

// A text in this system's code page, as UTF-8.
std::string AnsiToUtf8(const std::string& text) { return Utf8FromWide(WideFromAnsi(text)); }

// The help box: the text (code page 1251, at `lParam`) under the caption
// "Confirm", with a question icon and the buttons Yes, Abort, Retry and
// Ignore. Modal, like the message box it stands for; the answer is not used.
INT_PTR CALLBACK ConfirmProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      ApplyFormFont(dialog);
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

MainWindowView::MainWindowView(TAppState& state) : layer_(state, *this) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterClasses(instance);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &MainWindowView::Proc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kMainClass;
  RegisterClassExW(&wc);

  wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  memoBrush = CreateSolidBrush(ToColorRef(kReportBackground));
  intervalColour_ = ToColorRef(kIntervalOk);
  accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDR_ACCEL));

  window = CreateWindowExW(0, kMainClass, LoadText(IDS_TITLE).c_str(),
                           WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                           LoadMenuW(instance, MAKEINTRESOURCEW(IDR_MAINMENU)), instance, this);
  if (window == nullptr) {
    // Nothing is applied or saved: a window without controls would read
    // empty texts and store them over the settings.
    throw std::runtime_error("The main window could not be created (error " +
                             std::to_string(GetLastError()) + ").");
  }
  dpi_ = WindowDpi(window);
  MakeFonts();
  CreateControls();

  // The client area below the menu bar, at its place on the screen.
  RECT r{0, 0, Scale(kMainClientWidth), Scale(kMainClientHeight)};
  AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, TRUE, 0);
  SetWindowPos(window, nullptr, Scale(kMainLeft), Scale(kMainTop), r.right - r.left,
               r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  KeepOnWorkArea(window);
  Layout();
  SetLamp(TLamp::TX, kLampOff);
  SetLamp(TLamp::RX, kLampOff);
  SetMainAccelerators(window, accelerators);

  layer_.FormCreate();
  SetTimer(window, kTimer1, kTimerMs, nullptr);
}

MainWindowView::~MainWindowView() {
  // No more events reach the MainWindow, which goes next; the controls go
  // after it (MainWindowControls).
  KillTimer(window, kTimer1);
  SetMainAccelerators(nullptr, nullptr);
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
}

MainWindowControls::~MainWindowControls() {
  DestroyWindow(intervalTip);
  DestroyWindow(statusTip);
  DestroyWindow(panel2Tip);
  DestroyWindow(window);
  DeleteObject(formFont);
  DeleteObject(memoFont);
  DeleteObject(memoBrush);
  DestroyAcceleratorTable(accelerators);
  CloseHandle(wake);
}

void MainWindowView::MakeFonts() {
  if (formFont != nullptr) DeleteObject(formFont);
  if (memoFont != nullptr) DeleteObject(memoFont);
  // MS Sans Serif with an 11-pixel character height; the report in Courier New,
  // 13 pixels, Cyrillic.
  formFont = MakeFormFont(dpi_);
  memoFont = CreateFontW(-Scale(13), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, RUSSIAN_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         FIXED_PITCH | FF_MODERN, L"Courier New");
}

void MainWindowView::CreateControls() {
  // Created in reading order, which is the order of Tab: the report, Request,
  // Auto, the interval, the log file name, Enable Log.
  memo = MakeControl(window, L"EDIT", L"",
                     ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_TABSTOP,
                     IDC_MEMO);
  SetWindowSubclass(memo, &ReportPaneProc, 0, 0);
  panel1 = MakePanel(window, BDR_RAISEDOUTER);
  panel2 = MakePanel(panel1, BDR_SUNKENOUTER);
  panel9 = MakePanel(panel1, BDR_SUNKENINNER);
  panel11 = MakePanel(panel1, BDR_SUNKENOUTER);
  panel10 = MakePanel(panel1, BDR_SUNKENINNER);
  request = MakeControl(panel2, L"BUTTON", LoadText(IDS_REQUEST), BS_PUSHBUTTON | WS_TABSTOP,
                        IDC_REQUEST);
  autoRq =
      MakeControl(panel2, L"BUTTON", LoadText(IDS_AUTO), BS_AUTOCHECKBOX | WS_TABSTOP, IDC_AUTO);
  lampTx = MakePanel(panel9, BDR_SUNKENINNER);
  lampRx = MakePanel(panel9, BDR_SUNKENINNER);
  label3 = MakeControl(panel11, L"STATIC", LoadText(IDS_INTERVAL1), SS_LEFT, IDC_LABEL3);
  label5 = MakeControl(panel11, L"STATIC", LoadText(IDS_INTERVAL2), SS_LEFT, IDC_LABEL5);
  interval = MakeControl(panel11, L"EDIT", WideFromAnsi(kIntervalDesignText),
                         ES_AUTOHSCROLL | WS_TABSTOP, IDC_INTERVAL, WS_EX_CLIENTEDGE);
  label1 = MakeControl(panel10, L"STATIC", LoadText(IDS_LOGFILE), SS_LEFT, IDC_LABEL1);
  logFile = MakeControl(panel10, L"EDIT", WideFromAnsi(kLogFileDesignText),
                        ES_AUTOHSCROLL | WS_TABSTOP, IDC_LOGFILE, WS_EX_CLIENTEDGE);
  enableLog = MakeControl(panel10, L"BUTTON", LoadText(IDS_ENABLELOG), BS_AUTOCHECKBOX | WS_TABSTOP,
                          IDC_ENABLELOG);
  status = MakeControl(window, STATUSCLASSNAMEW, L"", SBARS_SIZEGRIP, IDC_STATUS);
  intervalTip = MakeTip(window, interval, 0);
  // The status bar's tooltips: panel 1's hint, and panel 2's whole text. Each tool is a panel's
  // rectangle (id = index).
  for (const int index : {1, 2}) {
    const HWND tip = MakeTip(window, nullptr, static_cast<UINT_PTR>(index));
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = window;
    ti.uId = static_cast<UINT_PTR>(index);
    SendMessageW(tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    ti.uFlags = TTF_SUBCLASS;
    ti.hwnd = status;
    ti.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    (index == 1 ? statusTip : panel2Tip) = tip;
  }
}

void MainWindowView::UpdatePanel2Tip() {
  // The whole text, however much of it the panel shows: the layer's longer
  // wording when it gives one, else the panel's own text.
  panel2TipText_ = panel2Hint_.empty() ? panel2Text_ : panel2Hint_;
  SetTip(panel2Tip, status, nullptr, 2, panel2TipText_);
}

void MainWindowView::Layout() {
  const std::pair<const char*, HWND> controls[] = {
      {"Panel2", panel2},           {"BitBtn1", request},      {"chbAutoRq", autoRq},
      {"Panel9", panel9},           {"PanelTX", lampTx},       {"PanelRX", lampRx},
      {"Panel11", panel11},         {"Label3", label3},        {"Label5", label5},
      {"EditRQInterval", interval}, {"Panel10", panel10},      {"Label1", label1},
      {"EditLogFileName", logFile}, {"chbLogFile", enableLog},
  };
  for (const auto& [name, control] : controls) {
    const TPlace p = BottomBarPlace(name);
    MoveWindow(control, Scale(p.Left), Scale(p.Top), Scale(p.Width), Scale(p.Height), TRUE);
  }
  // Labels take the size of their text, whatever font this system gives.
  // Where a label comes out wider than the room the form leaves it, the edit
  // beside it starts after the label's text and keeps its right edge (with
  // Wine's Tahoma, "опроса (S):" is a few pixels too wide for its 60).
  const HDC dc = GetDC(window);
  const HGDIOBJ old = SelectObject(dc, formFont);
  const struct {
    HWND Label;
    HWND Edit;
    const char* EditName;
  } rows[] = {{label3, interval, "EditRQInterval"},
              {label5, interval, "EditRQInterval"},
              {label1, logFile, "EditLogFileName"}};
  int intervalX = Scale(BottomBarPlace("EditRQInterval").Left);
  int logFileX = Scale(BottomBarPlace("EditLogFileName").Left);
  for (const auto& row : rows) {
    const std::wstring text = WindowText(row.Label);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SetWindowPos(row.Label, nullptr, 0, 0, size.cx + 1, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT label;
    GetWindowRect(row.Label, &label);
    MapWindowPoints(nullptr, GetParent(row.Label), reinterpret_cast<POINT*>(&label), 2);
    int& x = row.Edit == interval ? intervalX : logFileX;
    x = std::max(x, static_cast<int>(label.right) + Scale(2));
  }
  for (const auto& row : {rows[0], rows[2]}) {
    const TPlace p = BottomBarPlace(row.EditName);
    const int x = row.Edit == interval ? intervalX : logFileX;
    if (x == Scale(p.Left)) continue;
    const int right = Scale(p.Left + p.Width);
    MoveWindow(row.Edit, x, Scale(p.Top), std::max(right - x, Scale(20)), Scale(p.Height), TRUE);
  }
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  for (HWND w :
       {memo, request, autoRq, label1, label3, label5, interval, logFile, enableLog, status}) {
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(w == memo ? memoFont : formFont), TRUE);
  }
  // The status bar sizes itself at the bottom; the bottom bar sits above it
  // and the report takes the rest.
  SendMessageW(status, WM_SIZE, 0, 0);
  RECT client, bar;
  GetClientRect(window, &client);
  GetWindowRect(status, &bar);
  const int statusHeight = bar.bottom - bar.top;
  const int barTop = client.bottom - statusHeight - Scale(kBottomBarHeight);
  MoveWindow(memo, 0, 0, client.right, barTop > 0 ? barTop : 0, TRUE);
  MoveWindow(panel1, 0, barTop, client.right, Scale(kBottomBarHeight), TRUE);
  const int parts[] = {Scale(kStatusPanelWidths[0]),
                       Scale(kStatusPanelWidths[0] + kStatusPanelWidths[1]), -1};
  SendMessageW(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
  for (const int index : {1, 2}) {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = status;
    ti.uId = static_cast<UINT_PTR>(index);
    SendMessageW(status, SB_GETRECT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&ti.rect));
    SendMessageW(index == 1 ? statusTip : panel2Tip, TTM_NEWTOOLRECTW, 0,
                 reinterpret_cast<LPARAM>(&ti));
  }
  UpdatePanel2Tip();
  UpdateTabOrder();
}

void MainWindowView::UpdateTabOrder() {
  // A control the window's width cuts off wholly (at the form's width, the
  // log-file edit and "Enable Log") is out of the Tab order: keys typed
  // there would change what the user cannot see.
  RECT client;
  GetClientRect(window, &client);
  for (HWND control : {request, autoRq, interval, logFile, enableLog}) {
    RECT r, shown;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    const bool inSight = IntersectRect(&shown, &r, &client) != FALSE;
    const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    const LONG_PTR wanted = inSight ? (style | WS_TABSTOP) : (style & ~LONG_PTR{WS_TABSTOP});
    if (wanted != style) SetWindowLongPtrW(control, GWL_STYLE, wanted);
    if (inSight) continue;
    // The focus leaves a control that went out of sight.
    if (focus_ == control) focus_ = nullptr;
    if (GetFocus() == control) SetFocus(request);
  }
}

LRESULT CALLBACK MainWindowView::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<MainWindowView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->window == nullptr) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->Handle(message, wParam, lParam);
}

LRESULT MainWindowView::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      switch (id) {
        case IDM_REQUEST:
          layer_.btnRQClick();
          return 0;
        case IDM_SETNETADDR:
          layer_.MenuItemSetNetAddrClick();
          return 0;
        case IDM_EXIT:
          layer_.Exit1Click();
          return 0;
        case IDM_COMPORT:
          layer_.COMPort1Click();
          return 0;
        case IDM_FINDADAPTERS:
          layer_.MenuItemFindAdaptersClick();
          return 0;
        case IDC_REQUEST:
          if (code == BN_CLICKED) layer_.btnRQClick();
          return 0;
        case IDOK:  // Enter, from the keyboard handling of the message loop
          if (GetFocus() == request) SendMessageW(request, BM_CLICK, 0, 0);
          return 0;
        case IDC_ENABLELOG:
          if (code == BN_CLICKED) layer_.chbLogFileClick();
          return 0;
        case IDC_INTERVAL:
          if (code == EN_CHANGE && !quiet_) layer_.EditRQIntervalChange();
          return 0;
        case IDC_LOGFILE:
          if (code == EN_CHANGE && !quiet_) layer_.EditLogFileNameChange();
          return 0;
        default:
          break;
      }
      break;
    }
    case WM_TIMER:
      if (wParam == kTimer1) layer_.Timer1Timer();
      return 0;
    case kRxLampMessage:
      SetLamp(TLamp::RX, kRxActive);
      return 0;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) == memo) {
        // The report: silver on black.
        const HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, ToColorRef(kReportText));
        SetBkColor(dc, ToColorRef(kReportBackground));
        return reinterpret_cast<LRESULT>(memoBrush);
      }
      break;
    case WM_CTLCOLOREDIT:
      if (reinterpret_cast<HWND>(lParam) == interval) {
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
        if (focus != nullptr && IsChild(window, focus)) focus_ = focus;
      } else if (HIWORD(wParam) == 0) {
        SetFocus(focus_ != nullptr && IsWindowEnabled(focus_) ? focus_ : request);
      }
      return 0;
    case WM_SETFOCUS:
      SetFocus(focus_ != nullptr && IsWindowEnabled(focus_) ? focus_ : request);
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wParam);
      MakeFonts();
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_SHOWWINDOW:
      if (wParam != FALSE) layer_.WindowShown();
      break;
    case WM_CLOSE:
      // Closing the main window ends the program: a dialog still running ends
      // too, and so does an exchange waiting for the device. The window goes
      // when the message loop has ended.
      layer_.WindowClosing();
      ShowWindow(window, SW_HIDE);
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void MainWindowView::ClearReport() { SetWindowTextW(memo, L""); }

void MainWindowView::AddReportLine(const std::string& text) {
  // One line added at the end, as a memo's lines are.
  const std::wstring line = WideFromCp1251(text) + L"\r\n";
  const int end = GetWindowTextLengthW(memo);
  SendMessageW(memo, EM_SETSEL, end, end);
  SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
}

void MainWindowView::WaitForEvents(Clock::time_point deadline) {
  ProcessPendingMessages();
  if (WaitForSingleObject(wake, 0) == WAIT_OBJECT_0) return;
  const auto left = deadline - MonotonicNow();
  if (left <= Clock::duration::zero()) return;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  WaitForMessagesOrEvent(wake, static_cast<DWORD>(ms));
}

void MainWindowView::WakeUp() { SetEvent(wake); }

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
  if (index != 1) return;
  statusHint_ = WideFromUtf8(hint);
  SetTip(statusTip, status, nullptr, 1, statusHint_);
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

int MainWindowView::RunFindAdapters(DeviceCommands& commands) {
  return FindAdaptersDialogView::Run(window, commands);
}

}  // namespace tq4::win32
