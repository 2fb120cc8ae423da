// What the two Windows test programs under Wine (cfg_driver, cfg_probe) share
// for finding tq4_cfg.exe's windows from outside and reading them: text in
// UTF-8, a window's text, the main window and a dialog by caption when they
// show, and the wait for a condition under the suite's scaled deadline.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>

#include "../TestTime.h"

namespace tq4::wintest {

inline std::wstring Wide(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::string Narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// The text of a window of another process (up to 8191 characters); a window
// that does not answer within 5 s gives "".
inline std::wstring Text(HWND window) {
  wchar_t buffer[8192] = {};
  DWORD_PTR n = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, 8192, reinterpret_cast<LPARAM>(buffer), SMTO_BLOCK, 5000,
                      &n);
  return std::wstring(buffer, n);
}

// Waits until `done()` holds, looking every 50 ms, for at most `seconds`
// scaled by the suite's factor (tests/TestTime.h); returns whether it held.
template <class Test>
bool WaitFor(Test done, int seconds) {
  return test::WaitUntil(done, std::chrono::seconds(seconds), std::chrono::milliseconds(50));
}

// The program's main window when it shows, else null.
inline HWND MainWindow() {
  const HWND w = FindWindowW(L"TQ4CfgMainWindow", nullptr);
  return w != nullptr && IsWindowVisible(w) ? w : nullptr;
}

// The program's dialog with `caption` that shows (of those with that
// caption, a hidden one passed over), else null.
inline HWND VisibleDialog(const std::wstring& caption) {
  for (HWND d = FindWindowExW(nullptr, nullptr, L"#32770", caption.c_str()); d != nullptr;
       d = FindWindowExW(nullptr, d, L"#32770", caption.c_str())) {
    if (IsWindowVisible(d)) return d;
  }
  return nullptr;
}

// The address dialog's caption ("Установка адреса").
inline constexpr wchar_t kAddrCaption[] =
    L"\x0423\x0441\x0442\x0430\x043D\x043E\x0432\x043A\x0430 "
    L"\x0430\x0434\x0440\x0435\x0441\x0430";

}  // namespace tq4::wintest
