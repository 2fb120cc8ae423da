// The system's save box, as the windows ask a file name to write with it
// (the Counters window's exports, the main window's "Save inventory").
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace tq4::win32 {

// The path the user picks in the save box over `owner`, or none when it is
// cancelled. `name` is the name offered, `filter` the kinds offered (pairs
// of NUL-ended texts, an extra NUL at the end), `extension` the ending a name
// typed without one gets. An existing file is replaced only after the user
// agrees.
std::optional<std::wstring> AskSavePath(HWND owner, const wchar_t* title, const wchar_t* name,
                                        const wchar_t* filter, const wchar_t* extension);

}  // namespace tq4::win32
