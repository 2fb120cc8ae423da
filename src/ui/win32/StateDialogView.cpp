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

void PlaceAt(HWND dialog, int x, int y) {
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  // At 144 dpi, an x of 100 becomes 150.
  SetWindowPos(dialog, nullptr, MulDiv(x, dpi, 96), MulDiv(y, dpi, 96), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  KeepOnWorkArea(dialog);
}

}  // namespace tq4::win32
