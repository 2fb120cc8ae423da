// The main window's Win32 view: creating the window and handling its
// messages. See MainWindowView.h.
#include "ui/win32/MainWindowView.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/os/WinText.h"
#include "ui/FormDesign.h"
#include "ui/win32/CountersWindowView.h"
#include "ui/win32/MainWindowParts.h"
#include "ui/win32/Messages.h"
#include "ui/win32/Screen.h"
#include "ui/win32/StateDialogView.h"
#include "ui/win32/resource.h"

namespace tq4::win32 {

namespace {

constexpr wchar_t kMainClass[] = L"TQ4CfgMainWindow";

}  // namespace

MainWindowView::MainWindowView(TAppState& state) : layer_(state, *this) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterPanelClass(instance);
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

  // The client area below the menu bar, at its place on the screen, wide
  // enough for the report's widest line in the report font this system
  // gave.
  RECT r{0, 0, std::max(Scale(kMainClientWidth), ReportLineWidth()), Scale(kMainClientHeight)};
  AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, TRUE, 0);
  SetWindowPos(window, nullptr, Scale(kMainLeft), Scale(kMainTop), r.right - r.left,
               r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  KeepOnWorkArea(window);
  GetWindowRect(window, &normal_);
  Layout();
  SetLamp(TLamp::TX, kLampOff);
  SetLamp(TLamp::RX, kLampOff);
  SetMainAccelerators(window, accelerators);

  AddCountersWindow(window, layer_);
  layer_.FormCreate();
  SetTimer(window, kTimer1, kTimerMs, nullptr);
}

MainWindowView::~MainWindowView() {
  // No more events reach the MainWindow, which goes next; the controls go
  // after it (MainWindowControls).
  KillTimer(window, kTimer1);
  RemoveCountersWindow();
  SetMainAccelerators(nullptr, nullptr);
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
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
        case IDM_FINDBUS:
          layer_.MenuItemFindBusClick();
          return 0;
        case IDM_COMMISSION:
          layer_.MenuItemCommissionClick();
          return 0;
        case IDM_SAVEINVENTORY:
          layer_.MenuItemSaveInventoryClick();
          return 0;
        case IDM_COPYREPORT:
          CopyCommand(code == 1);
          return 0;
        case IDM_COUNTERS:
          OpenCountersWindow();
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
    case WM_CTLCOLOREDIT:
      if (reinterpret_cast<HWND>(lParam) == memo) {
        // The report: silver on black.
        const HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, ToColorRef(kReportText));
        SetBkColor(dc, ToColorRef(kReportBackground));
        return reinterpret_cast<LRESULT>(memoBrush);
      }
      if (message == WM_CTLCOLOREDIT && reinterpret_cast<HWND>(lParam) == interval) {
        const HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, intervalColour_);
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case WM_SIZE:
      Layout();
      [[fallthrough]];
    case WM_MOVE:
      // The place the settings keep: the frame when neither maximised nor
      // minimised (GetWindowPlacement's is in work area coordinates).
      if (IsZoomed(window) == FALSE && IsIconic(window) == FALSE) GetWindowRect(window, &normal_);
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

void MainWindowView::WaitForEvents(Clock::time_point deadline) {
  ProcessPendingMessages();
  if (WaitForSingleObject(wake, 0) == WAIT_OBJECT_0) return;
  const auto left = deadline - MonotonicNow();
  if (left <= Clock::duration::zero()) return;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  WaitForMessagesOrEvent(wake, static_cast<DWORD>(ms));
}

void MainWindowView::WakeUp() { SetEvent(wake); }

}  // namespace tq4::win32
