// The main window's controls: creating, placing and sizing them. See
// MainWindowView.h.
#include "ui/win32/MainWindowView.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/os/WinText.h"
#include "ui/FormDesign.h"
#include "ui/win32/MainWindowParts.h"
#include "ui/win32/Screen.h"
#include "ui/win32/StateDialogView.h"
#include "ui/win32/resource.h"

namespace tq4::win32 {

namespace {

constexpr wchar_t kPanelClass[] = L"TQ4CfgPanel";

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

// The report pane can be edited, as a memo can: typing, Enter (a new line),
// arrows and selection are the pane's, while Tab and Escape act as in a
// dialog instead of going to the edit (a multi-line edit asks for all keys,
// and Wine's closes its parent on Escape).
LRESULT CALLBACK ReportPaneProc(HWND pane, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR /*id*/, DWORD_PTR /*data*/) {
  if (message == WM_GETDLGCODE) {
    const auto* msg = reinterpret_cast<const MSG*>(lParam);
    const LRESULT code =
        DefSubclassProc(pane, message, wParam, lParam) & ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
    if (msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
      return code | DLGC_WANTMESSAGE;
    }
    return code;
  }
  return DefSubclassProc(pane, message, wParam, lParam);
}

}  // namespace

void RegisterPanelClass(HINSTANCE instance) {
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

std::wstring LoadText(UINT id) {
  const wchar_t* text = nullptr;
  const int n = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
  return n > 0 ? std::wstring(text, static_cast<std::size_t>(n)) : std::wstring();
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

MainWindowControls::~MainWindowControls() {
  if (progress != nullptr) {
    RemoveDialog(progress);
    ReleaseFormFont(progress);
    DestroyWindow(progress);
  }
  DestroyWindow(intervalTip);
  DestroyWindow(panel0Tip);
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
  // The form font with an 11-pixel character height; the report in Courier New,
  // 13 pixels, Cyrillic.
  formFont = MakeFormFont(dpi_);
  memoFont = CreateFontW(-Scale(13), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, RUSSIAN_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         FIXED_PITCH | FF_MODERN, L"Courier New");
}

void MainWindowView::CreateControls() {
  // Created in reading order, which is the order of Tab: the report, Request,
  // Auto, the interval, the log file name, Enable Log.
  // Lines longer than the pane wrap at its width (no ES_AUTOHSCROLL).
  memo = MakeControl(window, L"EDIT", L"",
                     ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_TABSTOP, IDC_MEMO);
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
  // The status bar's tooltips: the hints of panels 0 and 1, and panel 2's whole text. Each tool
  // is a panel's rectangle (id = index).
  for (const int index : {0, 1, 2}) {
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
    (index == 0 ? panel0Tip : index == 1 ? statusTip : panel2Tip) = tip;
  }
}

void MainWindowView::UpdatePanel2Tip() {
  // The whole text, however much of it the panel shows: the layer's longer
  // wording when it gives one, else the panel's own text.
  panel2TipText_ = panel2Hint_.empty() ? panel2Text_ : panel2Hint_;
  SetTip(panel2Tip, status, nullptr, 2, panel2TipText_);
}

void MainWindowView::Layout() {
  // The bottom bar as wide as the window: its log panel stretches.
  RECT client;
  GetClientRect(window, &client);
  const int barUnits = MulDiv(client.right, 96, dpi_);
  const auto place = [barUnits](const char* name) { return BottomBarPlaceFor(name, barUnits); };
  const std::pair<const char*, HWND> controls[] = {
      {"Panel2", panel2},           {"BitBtn1", request},      {"chbAutoRq", autoRq},
      {"Panel9", panel9},           {"PanelTX", lampTx},       {"PanelRX", lampRx},
      {"Panel11", panel11},         {"Label3", label3},        {"Label5", label5},
      {"EditRQInterval", interval}, {"Panel10", panel10},      {"Label1", label1},
      {"EditLogFileName", logFile}, {"chbLogFile", enableLog},
  };
  for (const auto& [name, control] : controls) {
    const TPlace p = place(name);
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
  int intervalX = Scale(place("EditRQInterval").Left);
  int logFileX = Scale(place("EditLogFileName").Left);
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
    const TPlace p = place(row.EditName);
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
  RECT bar;
  GetWindowRect(status, &bar);
  const int statusHeight = bar.bottom - bar.top;
  const int barTop = client.bottom - statusHeight - Scale(kBottomBarHeight);
  MoveWindow(memo, 0, 0, client.right, barTop > 0 ? barTop : 0, TRUE);
  MoveWindow(panel1, 0, barTop, client.right, Scale(kBottomBarHeight), TRUE);
  const int parts[] = {Scale(kStatusPanelWidths[0]),
                       Scale(kStatusPanelWidths[0] + kStatusPanelWidths[1]), -1};
  SendMessageW(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
  for (const int index : {0, 1, 2}) {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = status;
    ti.uId = static_cast<UINT_PTR>(index);
    SendMessageW(status, SB_GETRECT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&ti.rect));
    SendMessageW(StatusTip(index), TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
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

}  // namespace tq4::win32
