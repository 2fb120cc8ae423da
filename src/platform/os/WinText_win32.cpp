// Code page <-> UTF-16 for the Win32 backends and the window.
#include "platform/os/WinText.h"

#include <windows.h>

namespace tq4::win32 {

namespace {

// Converts in two passes: the first call, with no buffer, only measures, and the second fills a
// string of exactly that size. The UTF-8 bytes D0 96, for example, measure 1 and give the single
// unit U+0416.
std::wstring Widen(UINT codePage, const std::string& text) {
  // The API fails on a length of 0, so empty text is answered here.
  if (text.empty()) {
    return {};
  }
  const int len =
      MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (len <= 0) {
    return {};
  }
  std::wstring out(static_cast<std::size_t>(len), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), len);
  return out;
}

std::string Narrow(UINT codePage, const std::wstring& text) {
  if (text.empty()) {
    return {};
  }
  // The explicit length lets embedded zeros through and keeps a terminator out of the count. The
  // last two arguments must stay null, since the call fails for CP_UTF8 otherwise; a character
  // that the code page lacks is replaced without notice.
  const int len = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  if (len <= 0) {
    return {};
  }
  std::string out(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), len,
                      nullptr, nullptr);
  return out;
}

constexpr UINT kCp1251 = 1251;

}  // namespace

std::wstring WideFromAnsi(const std::string& text) { return Widen(CP_ACP, text); }
std::string AnsiFromWide(const std::wstring& text) { return Narrow(CP_ACP, text); }
std::wstring WideFromCp1251(const std::string& text) { return Widen(kCp1251, text); }
std::string Cp1251FromWide(const std::wstring& text) { return Narrow(kCp1251, text); }
std::wstring WideFromUtf8(const std::string& text) { return Widen(CP_UTF8, text); }
std::string Utf8FromWide(const std::wstring& text) { return Narrow(CP_UTF8, text); }

}  // namespace tq4::win32
