// Windows only: conversions between the program's byte strings, which are in the
// ANSI code page, and the UTF-16 strings of the wide Win32 calls. The Win32
// backends call the wide functions and convert at their edges.
#pragma once

#include <string>

namespace tq4::win32 {

std::wstring WideFromAnsi(const std::string& text);
std::string AnsiFromWide(const std::wstring& text);

// The same for the program's own texts, which are code page 1251 whatever the
// user's ANSI code page is, so that Russian captions read right everywhere.
std::wstring WideFromCp1251(const std::string& text);
std::string Cp1251FromWide(const std::wstring& text);

// The same for UTF-8 texts (the layer's hints).
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

}  // namespace tq4::win32
