// Windows only: conversions between the program's byte strings, which are in the
// ANSI code page, and the UTF-16 strings of the wide Win32 calls. The Win32
// backends call the wide functions and convert at their edges.
#pragma once

#include <string>

namespace tq4::win32 {

std::wstring WideFromAnsi(const std::string& text);
std::string AnsiFromWide(const std::wstring& text);

}  // namespace tq4::win32
