// ANSI code page <-> UTF-16 for the Win32 backends.
#include "platform/win32/WinText.h"

#include <windows.h>

namespace tq4::win32 {

std::wstring WideFromAnsi(const std::string& text) {
  if (text.empty()) {
    return {};
  }
  // The null buffer makes this call measure only. With the length given, no terminator is counted,
  // so `len` is the exact size of `out`: three ASCII letters give 3.
  const int len =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (len <= 0) {
    return {};
  }
  std::wstring out(static_cast<std::size_t>(len), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), len);
  return out;
}

std::string AnsiFromWide(const std::wstring& text) {
  if (text.empty()) {
    return {};
  }
  const int len = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  // A result of 0 means the conversion failed. The caller gets an empty string, which it cannot
  // tell from the result for empty text.
  if (len <= 0) {
    return {};
  }
  std::string out(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), len,
                      nullptr, nullptr);
  return out;
}

}  // namespace tq4::win32
