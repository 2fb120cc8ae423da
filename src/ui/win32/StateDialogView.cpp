// The helpers the Win32 views share. See StateDialogView.h.
#include "ui/win32/StateDialogView.h"

namespace tq4::win32 {

std::wstring WindowText(HWND window) {
  // One more than the length, for the terminating null that GetWindowTextW writes.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  // The copied count leaves out the null: "COM3" needs a buffer of 5 and ends with size 4.
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace tq4::win32
