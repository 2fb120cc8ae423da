// Looks at tq4_cfg.exe's windows from outside, for a test that presses real
// keys (xdotool on the X display): this program sends the window nothing, it
// only reads what the window shows. One question a run; prints the answer and
// exits 0, or 1 when the answer is "no".
//   cfg_probe wait-main SECONDS   the main window shows (within SECONDS)
//   cfg_probe wait-dialog CAPTION SECONDS | wait-gone CAPTION SECONDS
//   cfg_probe focus               the control with the keyboard focus:
//                                 "focus ID CLASS TEXT" (TEXT in UTF-8)
//   cfg_probe selection           the focused edit's selected text
//   cfg_probe text ID             text of a main window control
//   cfg_probe wait-text ID WORD SECONDS   that text holds WORD (UTF-8)
//   cfg_probe status N            text of status panel N
//   cfg_probe menu-mode           the program's menu loop is not running
//   cfg_probe on-screen           every shown window of the program lies in
//                                 the work area of its nearest monitor
//   cfg_probe cyrillic            the form font, made as the program makes
//                                 it, has the glyphs of the Russian texts of
//                                 the main window and the address dialog
//   cfg_probe tip N               the text of status panel N's tooltip
//   cfg_probe fits CAPTION        every control of the dialog lies in its
//                                 client area and shows its whole text, and
//                                 no label, edit or combo box overlaps
//                                 another control
//   cfg_probe find                what "Find adapters" shows: the focus, the
//                                 default button, the summary, the entries
//                                 ("*" marks the one selected)
//   cfg_probe find-item N         the screen point in the middle of entry N
//   cfg_probe find-look           how much of the selected entry shows in
//                                 the selection's colour on the screen
//   cfg_probe report-fits         every line of the report pane shows whole:
//                                 on one line of the pane, within its width
//                                 and height
//   cfg_probe clipboard           the text on the clipboard
//   cfg_probe combo CAPTION ID    the dialog's combo box ID: its items and
//                                 the one selected ("*")
//   cfg_probe dialog-text CAPTION the texts of the dialog's controls, one a
//                                 line, the default button's marked "*"
//   cfg_probe look CAPTION        the dialog has a fixed size, no minimise
//                                 or maximise box, and lies over the main
//                                 window (its middle within the main
//                                 window's frame)
// CAPTION is UTF-8; "addr" stands for the address dialog's Russian caption.
#include <windows.h>

#include <commctrl.h>

#include <fcntl.h>
#include <io.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "WineWindows.h"
#include "ui/win32/Screen.h"
#include "ui/win32/resource.h"

namespace {

using namespace tq4::wintest;

std::wstring ClassName(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

// A control of `window` by its id, at any depth (the main window's controls
// sit on panels).
HWND Child(HWND window, int id) {
  struct Find {
    int Id;
    HWND Found;
  } f{id, nullptr};
  EnumChildWindows(
      window,
      [](HWND w, LPARAM data) -> BOOL {
        auto* find = reinterpret_cast<Find*>(data);
        if (GetDlgCtrlID(w) != find->Id) return TRUE;
        find->Found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.Found;
}

std::wstring Caption(const char* arg) {
  return std::strcmp(arg, "addr") == 0 ? std::wstring(kAddrCaption) : Wide(arg);
}

// The control with the keyboard focus in the program's GUI thread.
HWND Focus() {
  const HWND main = FindWindowW(L"TQ4CfgMainWindow", nullptr);
  if (main == nullptr) return nullptr;
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// The windows of the program that show: the main window and its dialogs.
std::vector<HWND> ShownWindows() {
  struct Collect {
    DWORD Process;
    std::vector<HWND> Windows;
  } collect{};
  const HWND main = FindWindowW(L"TQ4CfgMainWindow", nullptr);
  if (main == nullptr) return {};
  GetWindowThreadProcessId(main, &collect.Process);
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* c = reinterpret_cast<Collect*>(data);
        DWORD process = 0;
        GetWindowThreadProcessId(w, &process);
        const std::wstring cls = ClassName(w);
        if (process == c->Process && IsWindowVisible(w) &&
            (cls == L"TQ4CfgMainWindow" || cls == L"#32770")) {
          c->Windows.push_back(w);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&collect));
  return collect.Windows;
}

int OnScreen() {
  const std::vector<HWND> windows = ShownWindows();
  if (windows.empty()) {
    std::printf("on-screen: no window shows\n");
    return 1;
  }
  const HDC screen = GetDC(nullptr);
  std::printf("on-screen: %d dpi, screen %dx%d\n", GetDeviceCaps(screen, LOGPIXELSX),
              GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  ReleaseDC(nullptr, screen);
  int status = 0;
  for (HWND w : windows) {
    RECT r;
    GetWindowRect(w, &r);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &mi);
    const RECT& a = mi.rcWork;
    const bool inside =
        r.left >= a.left && r.top >= a.top && r.right <= a.right && r.bottom <= a.bottom;
    std::printf("on-screen: \"%s\" at %ld,%ld size %ldx%ld, work area %ld,%ld-%ld,%ld: %s\n",
                Narrow(Text(w)).c_str(), r.left, r.top, r.right - r.left, r.bottom - r.top, a.left,
                a.top, a.right, a.bottom, inside ? "inside" : "OFF THE WORK AREA");
    if (!inside) status = 1;
  }
  return status;
}

// Whether `font` has a glyph for every character of `control`'s text (a font
// without Cyrillic draws bars). A font handle belongs to its process, so the
// font is made here the way the program makes it.
bool HasGlyphs(HFONT font, HWND control, std::string& report) {
  const std::wstring text = Text(control);
  const HDC dc = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  std::vector<WORD> glyphs(text.size());
  GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                   GGI_MARK_NONEXISTING_GLYPHS);
  int missing = 0;
  for (WORD g : glyphs) missing += g == 0xFFFF ? 1 : 0;
  const int charset = GetTextCharset(dc);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  report += "  \"" + Narrow(text) + "\": " + Narrow(face) + ", charset " + std::to_string(charset) +
            ", " + std::to_string(missing) + " characters without a glyph\n";
  return missing == 0 && !text.empty();
}

int Cyrillic() {
  const HWND main = MainWindow();
  const HWND addr = FindWindowW(L"#32770", kAddrCaption);
  if (main == nullptr || addr == nullptr) {
    std::printf("cyrillic: the main window or the address dialog is missing\n");
    return 1;
  }
  std::string report;
  bool ok = true;
  const HFONT font = tq4::win32::MakeFormFont(tq4::win32::WindowDpi(main));
  for (int id : {IDC_LABEL3, IDC_LABEL5}) {
    const HWND label = Child(main, id);
    ok = label != nullptr && HasGlyphs(font, label, report) && ok;
  }
  for (int id : {IDC_ADDRLABEL_OLD, IDC_ADDRLABEL_NEW, IDOK, IDCANCEL, IDC_WARNING}) {
    ok = HasGlyphs(font, GetDlgItem(addr, id), report) && ok;
  }
  DeleteObject(font);
  const HDC screen = GetDC(nullptr);
  const HFONT plain =
      CreateFontW(-MulDiv(11, GetDeviceCaps(screen, LOGPIXELSY), 96), 0, 0, 0, FW_NORMAL, FALSE,
                  FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                  DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
  ReleaseDC(nullptr, screen);
  std::string before;
  HasGlyphs(plain, GetDlgItem(addr, IDC_ADDRLABEL_OLD), before);
  DeleteObject(plain);
  std::printf(
      "cyrillic: ANSI code page %u, the form font: %s\n%s"
      "  (MS Sans Serif in the system's character set, as before:%s",
      GetACP(), ok ? "every Russian text has its glyphs" : "GLYPHS MISSING", report.c_str(),
      before.substr(1).c_str());
  std::printf("  )\n");
  return ok ? 0 : 1;
}

// Sends a message whose pointer the system does not carry across processes:
// `out` (`bytes` bytes) is copied into a block of `window`'s process, where
// `send` gets the block's address, and copied back. `prepare` may first set
// pointers in `out` that point into the block.
template <class Prepare, class Send>
bool RemoteCall(HWND window, void* out, std::size_t bytes, Prepare prepare, Send send) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  const HANDLE process =
      OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process_id);
  if (process == nullptr) return false;
  auto* remote = static_cast<char*>(
      VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  bool ok = remote != nullptr;
  if (ok) {
    prepare(remote);
    ok = WriteProcessMemory(process, remote, out, bytes, nullptr) != FALSE;
  }
  if (ok) {
    send(remote);
    ok = ReadProcessMemory(process, remote, out, bytes, nullptr) != FALSE;
  }
  if (remote != nullptr) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  return ok;
}

// The text of the tooltip the program shows over status panel `index`: its
// tooltip windows are asked for the tool of that panel's rectangle.
int Tip(int index) {
  const HWND main = MainWindow();
  const HWND bar = main != nullptr ? GetDlgItem(main, IDC_STATUS) : nullptr;
  if (bar == nullptr) return 1;
  const DWORD thread = GetWindowThreadProcessId(main, nullptr);
  struct Collect {
    std::vector<HWND> tips;
  } collect;
  EnumThreadWindows(
      thread,
      [](HWND w, LPARAM data) -> BOOL {
        if (ClassName(w) == TOOLTIPS_CLASSW) reinterpret_cast<Collect*>(data)->tips.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&collect));
  for (HWND tip : collect.tips) {
    // The tool's description and a text buffer of 1024 characters (the
    // most a tooltip gives) in one block.
    struct Block {
      TTTOOLINFOW info;
      wchar_t text[1024];
    } block{};
    block.info.cbSize = sizeof block.info;
    block.info.hwnd = bar;
    block.info.uId = static_cast<UINT_PTR>(index);
    const bool ok = RemoteCall(
        tip, &block, sizeof block,
        [&](char* remote) {
          block.info.lpszText = reinterpret_cast<wchar_t*>(remote + offsetof(Block, text));
        },
        [&](char* remote) {
          DWORD_PTR r = 0;
          SendMessageTimeoutW(tip, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(remote), SMTO_BLOCK,
                              5000, &r);
        });
    block.text[1023] = L'\0';
    if (ok && block.text[0] != L'\0') {
      std::printf("%s\n", Narrow(block.text).c_str());
      return 0;
    }
  }
  std::printf("\n");
  return 1;
}

// The width and height `text` takes in `font` on one line, mnemonic marks
// ("&") not counted.
SIZE LineExtent(HFONT font, const std::wstring& text) {
  const HDC dc = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  RECT r{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Whether each control of `dialog` lies in its client area and has room for
// its whole text in the program's form font: a group box's caption between
// the frame's corners, a radio button's or check box's text beside its box,
// a push button's text inside its edges, a static text wrapped into its
// height; and whether a label, edit or combo box keeps clear of the other
// controls. Prints one line a control.
int Fits(HWND dialog) {
  const int dpi = tq4::win32::WindowDpi(dialog);
  const HFONT font = tq4::win32::MakeFormFont(dpi);
  const auto scale = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
  RECT client;
  GetClientRect(dialog, &client);
  std::printf("fits: \"%s\" at %d dpi, client area %ldx%ld\n", Narrow(Text(dialog)).c_str(), dpi,
              client.right, client.bottom);
  int status = 0;
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) continue;
    RECT r;
    GetWindowRect(c, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    const std::wstring cls = ClassName(c);
    const std::wstring text = Text(c);
    const LONG style = static_cast<LONG>(GetWindowLongW(c, GWL_STYLE));
    std::string problem;
    if (r.left < 0 || r.top < 0 || r.right > client.right || r.bottom > client.bottom) {
      problem = "outside the client area";
    }
    int need = 0;
    int room = width;
    if (lstrcmpiW(cls.c_str(), L"Button") == 0 && !text.empty()) {
      const SIZE line = LineExtent(font, text);
      switch (style & BS_TYPEMASK) {
        case BS_GROUPBOX:
          // The caption starts a few pixels into the frame and must end
          // before its right corner.
          need = line.cx + 2 * scale(8);
          break;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
          need = line.cx + scale(13) + scale(4);
          break;
        default:
          need = line.cx + scale(6);
          break;
      }
    } else if (lstrcmpiW(cls.c_str(), L"Static") == 0 && !text.empty() &&
               (style & SS_TYPEMASK) <= SS_RIGHT) {
      const HDC dc = GetDC(nullptr);
      const HGDIOBJ old = SelectObject(dc, font);
      RECT wrapped{0, 0, width, 0};
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &wrapped,
                DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS |
                    ((style & SS_NOPREFIX) != 0 ? DT_NOPREFIX : 0));
      SelectObject(dc, old);
      ReleaseDC(nullptr, dc);
      if (wrapped.bottom > height && problem.empty()) {
        problem =
            "text " + std::to_string(wrapped.bottom) + " high, room " + std::to_string(height);
      }
      need = wrapped.right;
    }
    if (need > room && problem.empty()) {
      problem = "text needs " + std::to_string(need) + " wide, room " + std::to_string(room);
    }
    // A label, edit or combo box shares no pixel with another control (a
    // group box's frame aside, and an up-down control, which covers the
    // right border of the edit it belongs to).
    const bool box = lstrcmpiW(cls.c_str(), L"Static") == 0 ||
                     lstrcmpiW(cls.c_str(), L"Edit") == 0 ||
                     lstrcmpiW(cls.c_str(), L"ComboBox") == 0;
    for (HWND o = GetWindow(dialog, GW_CHILD); box && o != nullptr && problem.empty();
         o = GetWindow(o, GW_HWNDNEXT)) {
      const LONG oStyle = static_cast<LONG>(GetWindowLongW(o, GWL_STYLE));
      if (o == c || !IsWindowVisible(o) || lstrcmpiW(ClassName(o).c_str(), UPDOWN_CLASSW) == 0 ||
          (lstrcmpiW(ClassName(o).c_str(), L"Button") == 0 &&
           (oStyle & BS_TYPEMASK) == BS_GROUPBOX)) {
        continue;
      }
      RECT other;
      RECT both;
      GetWindowRect(o, &other);
      MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&other), 2);
      if (IntersectRect(&both, &r, &other)) {
        problem = "overlaps control " + std::to_string(GetDlgCtrlID(o));
      }
    }
    std::printf("  %d %s \"%s\" at %ld,%ld %dx%d: %s\n", GetDlgCtrlID(c), Narrow(cls).c_str(),
                Narrow(text).c_str(), r.left, r.top, width, height,
                problem.empty() ? "fits" : ("CUT: " + problem).c_str());
    if (!problem.empty()) status = 1;
  }
  DeleteObject(font);
  return status;
}

std::wstring ListText(HWND list, int index) {
  const auto n = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (n == LB_ERR) return {};
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  const auto got = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index),
                                reinterpret_cast<LPARAM>(text.data()));
  text.resize(got == LB_ERR ? 0 : static_cast<std::size_t>(got));
  return text;
}

int Find() {
  const HWND find = VisibleDialog(L"Find adapters");
  if (find == nullptr) {
    std::printf("find: the dialog does not show\n");
    return 1;
  }
  const HWND f = Focus();
  const LRESULT def = SendMessageW(find, DM_GETDEFID, 0, 0);
  const int defId = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : 0;
  const HWND defButton = defId != 0 ? GetDlgItem(find, defId) : nullptr;
  std::printf("find: focus %d\n", f != nullptr ? GetDlgCtrlID(f) : 0);
  std::printf("find: default %d \"%s\" %s\n", defId,
              defButton != nullptr ? Narrow(Text(defButton)).c_str() : "",
              defButton != nullptr && IsWindowEnabled(defButton) ? "enabled" : "disabled");
  std::printf("find: start %s\n",
              IsWindowEnabled(GetDlgItem(find, IDC_FINDSTART)) ? "enabled" : "disabled");
  std::printf("find: summary %s\n", Narrow(Text(GetDlgItem(find, IDC_FINDPROGRESS))).c_str());
  const HWND list = GetDlgItem(find, IDC_FINDLIST);
  const auto count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  const auto selected = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
  for (int i = 0; i < count; ++i) {
    std::printf("find: entry %d%s %s\n", i, i == selected ? "*" : "",
                Narrow(ListText(list, i)).c_str());
  }
  return 0;
}

int FindItem(int index) {
  const HWND find = VisibleDialog(L"Find adapters");
  const HWND list = find != nullptr ? GetDlgItem(find, IDC_FINDLIST) : nullptr;
  if (list == nullptr) return 1;
  const auto height = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  const auto top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  POINT p{height, (index - top) * height + height / 2};
  ClientToScreen(list, &p);
  std::printf("%ld %ld\n", p.x, p.y);
  return 0;
}

int FindLook() {
  const HWND find = VisibleDialog(L"Find adapters");
  const HWND list = find != nullptr ? GetDlgItem(find, IDC_FINDLIST) : nullptr;
  const auto selected =
      list != nullptr ? static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0)) : -1;
  if (selected < 0) {
    std::printf("find-look: no entry selected\n");
    return 1;
  }
  const auto height = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  const auto top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  RECT client;
  GetClientRect(list, &client);
  POINT at{0, (selected - top) * height};
  ClientToScreen(list, &at);
  const int width = client.right;
  // The pixels the screen shows there, as 32-bit colours.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP picture = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(memory, picture);
  BitBlt(memory, 0, 0, width, height, screen, at.x, at.y, SRCCOPY);
  GdiFlush();
  const COLORREF want = GetSysColor(COLOR_HIGHLIGHT);
  const auto* pixel = static_cast<const DWORD*>(bits);
  int matching = 0;
  for (int i = 0; i < width * height; ++i) {
    const DWORD p = pixel[i];  // 0x00RRGGBB
    matching += RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF) == want ? 1 : 0;
  }
  SelectObject(memory, old);
  DeleteObject(picture);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  const int percent = width * height > 0 ? matching * 100 / (width * height) : 0;
  std::printf("find-look: entry %d, %d%% in the selection colour\n", selected, percent);
  return 0;
}

int ReportFits() {
  const HWND main = MainWindow();
  const HWND pane = main != nullptr ? Child(main, IDC_MEMO) : nullptr;
  if (pane == nullptr) return 1;
  RECT client;
  GetClientRect(pane, &client);
  const std::wstring text = Text(pane);
  const auto visual = static_cast<int>(SendMessageW(pane, EM_GETLINECOUNT, 0, 0));
  // Where the pane draws a character: EM_POSFROMCHAR gives its top left.
  const auto at = [pane](std::size_t index) {
    const auto p = static_cast<DWORD>(SendMessageW(pane, EM_POSFROMCHAR, index, 0));
    return POINT{static_cast<short>(LOWORD(p)), static_cast<short>(HIWORD(p))};
  };
  // The height of a line: from the first line's top to the second's.
  const std::size_t second = text.find(L"\r\n");
  const int height = second != std::wstring::npos && second + 2 < text.size()
                         ? at(second + 2).y - at(0).y
                         : static_cast<int>(client.bottom);
  int status = 0;
  int lines = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    ++lines;
    if (end > start) {
      const POINT first = at(start);
      const POINT last = at(end - 1);
      // The line's end: where the character after its last one goes.
      const POINT after = end < text.size() ? at(end) : last;
      const bool oneLine = first.y == last.y;
      const bool inside =
          after.x <= client.right && first.y >= 0 && first.y + height <= client.bottom;
      std::printf("report-fits: %2d \"%s\" %s\n", lines,
                  Narrow(text.substr(start, end - start)).c_str(),
                  !oneLine  ? "WRAPPED"
                  : !inside ? "CUT"
                            : "whole");
      if (!oneLine || !inside) status = 1;
    }
    start = end + 2;
  }
  std::printf("report-fits: %d lines in a pane %ldx%ld (%d lines drawn)\n", lines, client.right,
              client.bottom, visual);
  return lines > 0 ? status : 1;
}

int Clipboard() {
  if (OpenClipboard(nullptr) == FALSE) return 1;
  const HANDLE data = GetClipboardData(CF_UNICODETEXT);
  const auto* text = data != nullptr ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
  std::printf("%s", text != nullptr ? Narrow(text).c_str() : "");
  if (text != nullptr) GlobalUnlock(data);
  CloseClipboard();
  return text != nullptr ? 0 : 1;
}

int Look(HWND dialog) {
  const LONG_PTR style = GetWindowLongPtrW(dialog, GWL_STYLE);
  const HWND main = MainWindow();
  RECT d;
  RECT m{};
  GetWindowRect(dialog, &d);
  if (main != nullptr) GetWindowRect(main, &m);
  const POINT middle{(d.left + d.right) / 2, (d.top + d.bottom) / 2};
  const struct {
    bool Ok;
    const char* Good;
    const char* Bad;
  } facts[] = {
      {(style & WS_THICKFRAME) == 0, "fixed size", "SIZEABLE"},
      {(style & WS_MINIMIZEBOX) == 0, "no minimise box", "A MINIMISE BOX"},
      {(style & WS_MAXIMIZEBOX) == 0, "no maximise box", "A MAXIMISE BOX"},
      {main != nullptr && PtInRect(&m, middle) != FALSE, "over the main window",
       "NOT OVER THE MAIN WINDOW"},
  };
  std::string said;
  bool ok = true;
  for (const auto& f : facts) {
    said += std::string(said.empty() ? "" : ", ") + (f.Ok ? f.Good : f.Bad);
    ok = ok && f.Ok;
  }
  std::printf("look: \"%s\" at %ld,%ld-%ld,%ld (main %ld,%ld-%ld,%ld): %s\n",
              Narrow(Text(dialog)).c_str(), d.left, d.top, d.right, d.bottom, m.left, m.top,
              m.right, m.bottom, said.c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  // Lines end in "\n" alone: the shell compares what is printed.
  _setmode(_fileno(stdout), _O_BINARY);
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "wait-main" && argc == 3) {
    HWND main = nullptr;
    const bool shown =
        WaitFor([&] { return (main = MainWindow()) != nullptr; }, std::atoi(argv[2]));
    std::printf("wait-main: %s\n", shown ? "shows" : "DOES NOT SHOW");
    return shown ? 0 : 1;
  }
  if ((what == "wait-dialog" || what == "wait-gone") && argc == 4) {
    const std::wstring caption = Caption(argv[2]);
    const bool want = what == "wait-dialog";
    const bool ok =
        WaitFor([&] { return (VisibleDialog(caption) != nullptr) == want; }, std::atoi(argv[3]));
    std::printf("%s %s: %s\n", what.c_str(), argv[2], ok ? "yes" : "NO");
    return ok ? 0 : 1;
  }
  if (what == "focus") {
    const HWND f = Focus();
    if (f == nullptr) {
      std::printf("focus none\n");
      return 1;
    }
    std::printf("focus %d %s %s\n", GetDlgCtrlID(f), Narrow(ClassName(f)).c_str(),
                Narrow(Text(f)).c_str());
    return 0;
  }
  if (what == "selection") {
    const HWND f = Focus();
    DWORD from = 0;
    DWORD to = 0;
    if (f != nullptr) {
      SendMessageW(f, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    }
    const std::wstring text = f != nullptr ? Text(f) : std::wstring();
    std::printf(
        "selection %s\n",
        Narrow(from <= to && to <= text.size() ? text.substr(from, to - from) : L"").c_str());
    return 0;
  }
  if ((what == "text" || what == "wait-text") && argc >= 3) {
    const HWND main = MainWindow();
    const HWND control = main != nullptr ? Child(main, std::atoi(argv[2])) : nullptr;
    if (what == "text") {
      std::printf("%s\n", control != nullptr ? Narrow(Text(control)).c_str() : "");
      return control != nullptr ? 0 : 1;
    }
    if (argc != 5) return 2;
    const std::wstring word = Wide(argv[3]);
    const bool ok =
        control != nullptr &&
        WaitFor([&] { return Text(control).find(word) != std::wstring::npos; }, std::atoi(argv[4]));
    std::printf("%s\n", control != nullptr ? Narrow(Text(control)).c_str() : "(no control)");
    return ok ? 0 : 1;
  }
  if (what == "status" && argc == 3) {
    const HWND main = MainWindow();
    const HWND bar = main != nullptr ? GetDlgItem(main, IDC_STATUS) : nullptr;
    if (bar == nullptr) return 1;
    // SB_GETTEXTW writes into the program's memory, not this one's.
    wchar_t text[1024] = {};
    const bool ok = RemoteCall(
        bar, text, sizeof text, [](char*) {},
        [&](char* remote) {
          DWORD_PTR result = 0;
          SendMessageTimeoutW(bar, SB_GETTEXTW, static_cast<WPARAM>(std::atoi(argv[2])),
                              reinterpret_cast<LPARAM>(remote), SMTO_BLOCK, 5000, &result);
        });
    text[1023] = L'\0';
    std::printf("%s\n", Narrow(text).c_str());
    return ok ? 0 : 1;
  }
  if (what == "menu-mode") {
    const HWND main = FindWindowW(L"TQ4CfgMainWindow", nullptr);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (main == nullptr || !GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info)) {
      return 1;
    }
    const bool in = (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE | GUI_SYSTEMMENUMODE)) != 0;
    std::printf("%s\n", in ? "IN MENU MODE" : "no menu mode");
    return in ? 1 : 0;
  }
  if (what == "on-screen") return OnScreen();
  if (what == "tip" && argc == 3) return Tip(std::atoi(argv[2]));
  if (what == "combo" && argc == 4) {
    const HWND dialog = VisibleDialog(Caption(argv[2]));
    const HWND combo = dialog != nullptr ? GetDlgItem(dialog, std::atoi(argv[3])) : nullptr;
    if (combo == nullptr) return 1;
    const auto count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    const auto selected = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
    for (int i = 0; i < count; ++i) {
      const auto n = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
      std::wstring item(n > 0 ? static_cast<std::size_t>(n) + 1 : 1, L'\0');
      const auto got = SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i),
                                    reinterpret_cast<LPARAM>(item.data()));
      item.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      std::printf("combo: %s%s\n", i == selected ? "*" : "", Narrow(item).c_str());
    }
    return 0;
  }
  if ((what == "fits" || what == "look" || what == "dialog-text") && argc == 3) {
    const HWND dialog = VisibleDialog(Caption(argv[2]));
    if (dialog == nullptr) {
      std::printf("%s: no dialog \"%s\" shows\n", what.c_str(), argv[2]);
      return 1;
    }
    if (what == "fits") return Fits(dialog);
    if (what == "look") return Look(dialog);
    for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
      const bool isDefault = (GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON &&
                             lstrcmpiW(ClassName(c).c_str(), L"Button") == 0;
      if (IsWindowVisible(c)) std::printf("%s%s\n", isDefault ? "*" : "", Narrow(Text(c)).c_str());
    }
    return 0;
  }
  if (what == "find") return Find();
  if (what == "find-item" && argc == 3) return FindItem(std::atoi(argv[2]));
  if (what == "find-look") return FindLook();
  if (what == "report-fits") return ReportFits();
  if (what == "clipboard") return Clipboard();
  if (what == "cyrillic") return Cyrillic();
  std::printf(
      "usage: cfg_probe wait-main|wait-dialog|wait-gone|focus|selection|text|wait-text|"
      "status|on-screen|cyrillic|tip|fits|find|find-item|find-look|look ...\n");
  return 2;
}
