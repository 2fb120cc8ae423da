// The program's own path on Windows, from GetModuleFileNameW, converted to the
// ANSI code page the rest of the program speaks.
#include <windows.h>

#include <string>

#include "platform/ExecutablePath.h"
#include "platform/os/WinText.h"

namespace tq4 {

std::string ExecutablePath() {
  // The buffer grows until the path fits: GetModuleFileNameW cuts a long path and
  // says so only by filling the whole buffer.
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0) {
      return {};
    }
    if (n < wide.size()) {
      wide.resize(n);
      break;
    }
    if (wide.size() >= 32768) {
      return {};  // longer than any path Windows allows
    }
    wide.resize(wide.size() * 2);
  }
  return win32::AnsiFromWide(wide);
}

}  // namespace tq4
