// The system's save box. See SaveBox.h.
#include "ui/win32/SaveBox.h"

#include <commdlg.h>

#include <algorithm>
#include <array>
#include <cwchar>

namespace tq4::win32 {

std::optional<std::wstring> AskSavePath(HWND owner, const wchar_t* title, const wchar_t* name,
                                        const wchar_t* filter, const wchar_t* extension) {
  std::array<wchar_t, MAX_PATH> path{};
  // The offered name, cut to the box's buffer with room for its end.
  std::copy_n(name, std::min(std::wcslen(name), path.size() - 1), path.data());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = path.data();
  ofn.nMaxFile = static_cast<DWORD>(path.size());
  ofn.lpstrTitle = title;
  ofn.lpstrDefExt = extension;
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (GetSaveFileNameW(&ofn) == FALSE) return std::nullopt;
  return std::wstring(path.data());
}

}  // namespace tq4::win32
