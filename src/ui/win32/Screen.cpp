// Where the Win32 windows go on the screen. See Screen.h.
#include "ui/win32/Screen.h"

#include <algorithm>
#include <string>

#include "ui/win32/resource.h"

namespace tq4::win32 {

int WindowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpi != nullptr && window != nullptr) return static_cast<int>(getDpi(window));
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi;
}

void KeepOnWorkArea(HWND window) {
  RECT r;
  if (!GetWindowRect(window, &r)) return;
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (!GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &mi)) return;
  const RECT& area = mi.rcWork;
  const LONG width = std::min(r.right - r.left, area.right - area.left);
  const LONG height = std::min(r.bottom - r.top, area.bottom - area.top);
  const LONG x = std::clamp(r.left, area.left, area.right - width);
  const LONG y = std::clamp(r.top, area.top, area.bottom - height);
  if (x == r.left && y == r.top && width == r.right - r.left && height == r.bottom - r.top) return;
  SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void PlaceOverOwner(HWND window) {
  const HWND owner = GetWindow(window, GW_OWNER);
  RECT o;
  RECT r;
  if (owner != nullptr && GetWindowRect(owner, &o) && GetWindowRect(window, &r)) {
    const LONG x = o.left + ((o.right - o.left) - (r.right - r.left)) / 2;
    const LONG y = o.top + ((o.bottom - o.top) - (r.bottom - r.top)) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  KeepOnWorkArea(window);
}

void SetProgramIcon(HWND window) {
  // In the sizes the system asks for.
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const auto icon = [instance](int size) {
    return reinterpret_cast<LPARAM>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON,
                                               GetSystemMetrics(size), GetSystemMetrics(size),
                                               LR_SHARED));
  };
  SendMessageW(window, WM_SETICON, ICON_BIG, icon(SM_CXICON));
  SendMessageW(window, WM_SETICON, ICON_SMALL, icon(SM_CXSMICON));
}

HFONT MakeFormFont(int dpi) {
  // The face of the system's dialogs and message boxes (Segoe UI since
  // Vista, Tahoma before it and on Wine) where it has Cyrillic letters;
  // else the faces "MS Shell Dlg 2" stands for (Tahoma), then Microsoft Sans
  // Serif, which have them on every Windows since 2000. The Cyrillic
  // character set makes the font mapper refuse a face without the letters:
  // MS Sans Serif in the character set of an English Windows draws them as
  // bars. The size stays the templates' 8 points, for which the forms are
  // laid out.
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  const bool haveSystemFace =
      SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) != FALSE &&
      metrics.lfMessageFont.lfFaceName[0] != L'\0';
  const wchar_t* const faces[] = {haveSystemFace ? metrics.lfMessageFont.lfFaceName : L"Tahoma",
                                  L"Tahoma", L"Microsoft Sans Serif"};
  const HDC screen = GetDC(nullptr);
  HFONT font = nullptr;
  for (const wchar_t* face : faces) {
    if (font != nullptr) DeleteObject(font);
    font = CreateFontW(-MulDiv(11, dpi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, face);
    const HGDIOBJ old = SelectObject(screen, font);
    wchar_t chosen[LF_FACESIZE] = {};
    GetTextFaceW(screen, LF_FACESIZE, chosen);
    const bool found = lstrcmpiW(chosen, face) == 0 && GetTextCharset(screen) == RUSSIAN_CHARSET;
    SelectObject(screen, old);
    if (found) break;
  }
  // None of them: the last one, in whatever face the mapper chose for it.
  ReleaseDC(nullptr, screen);
  return font;
}

namespace {

constexpr wchar_t kFontProperty[] = L"TQ4CfgFormFont";

}  // namespace

void ApplyFormFont(HWND dialog) {
  ReleaseFormFont(dialog);
  const HFONT font = MakeFormFont(WindowDpi(dialog));
  SetPropW(dialog, kFontProperty, font);
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
}

void ReleaseFormFont(HWND dialog) {
  if (HANDLE font = RemovePropW(dialog, kFontProperty)) DeleteObject(font);
}

namespace {

// The text of a window.
std::wstring TextOf(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return text;
}

// DrawText's measure of `control`'s text in the control's font, in a
// rectangle `width` wide.
RECT MeasureText(HWND control, int width, UINT format) {
  // An empty text is measured as one line: a label filled later needs it.
  std::wstring text = TextOf(control);
  if (text.empty()) text = L" ";
  const HDC dc = GetDC(control);
  const HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  RECT need{0, 0, width, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need, format | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return need;
}

}  // namespace

RECT PlaceInParent(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

int WrappedTextHeight(HWND control) {
  RECT box;
  GetClientRect(control, &box);
  return static_cast<int>(MeasureText(control, box.right, DT_WORDBREAK | DT_NOPREFIX).bottom);
}

void FitLabelHeights(HWND dialog) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    wchar_t cls[16] = {};
    GetClassNameW(c, cls, 16);
    if (lstrcmpiW(cls, L"Static") != 0 || (GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) > SS_RIGHT) {
      continue;
    }
    const RECT box = PlaceInParent(c);
    const int height = WrappedTextHeight(c);
    if (height <= box.bottom - box.top) continue;
    SetWindowPos(c, nullptr, 0, 0, box.right - box.left, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

int FitStaticText(HWND dialog, HWND control, int margin) {
  RECT box = PlaceInParent(control);
  const int height = WrappedTextHeight(control);
  if (height > box.bottom - box.top) {
    SetWindowPos(control, nullptr, 0, 0, box.right - box.left, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    box.bottom = box.top + height;
  }
  RECT client;
  GetClientRect(dialog, &client);
  const int more = box.bottom + margin - client.bottom;
  if (more <= 0) return 0;
  RECT outer;
  GetWindowRect(dialog, &outer);
  SetWindowPos(dialog, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top + more,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return more;
}

int LabelOverflow(HWND label) {
  RECT box;
  GetClientRect(label, &box);
  const std::wstring text = TextOf(label);
  const HDC dc = GetDC(label);
  const HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  return std::max(0, static_cast<int>(size.cx) + 1 - static_cast<int>(box.right));
}

void MoveRight(HWND control, int dx) {
  const RECT r = PlaceInParent(control);
  SetWindowPos(control, nullptr, r.left + dx, r.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int ButtonTextOverflow(HWND button) {
  if (GetWindowTextLengthW(button) == 0) return 0;
  RECT box;
  GetClientRect(button, &box);
  const int dpi = WindowDpi(button);
  const auto scale = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
  // Mnemonic marks take no room: no DT_NOPREFIX.
  const int text = static_cast<int>(MeasureText(button, 0, DT_SINGLELINE).right);
  int room = box.right;
  switch (GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) {
    case BS_GROUPBOX:
      // The caption starts inside the frame's left corner and must end
      // before its right one.
      room -= 2 * scale(9);
      break;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
      // The box, the gap after it, and room for the focus rectangle.
      room -= scale(13) + scale(4) + scale(2);
      break;
    default:
      room -= scale(8);
      break;
  }
  return std::max(0, text - room);
}

void Widen(HWND window, int dx) {
  RECT r;
  GetWindowRect(window, &r);
  SetWindowPos(window, nullptr, 0, 0, r.right - r.left + dx, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace tq4::win32
