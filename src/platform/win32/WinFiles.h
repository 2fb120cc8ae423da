// Windows only: the file operations the settings file needs, for its Win32 file
// layer. Paths are wide strings (convert the program's ANSI byte strings with
// WideFromAnsi at the edge); contents are bytes, never translated (no CR LF
// conversion). Each function returns false on failure with the system's error code
// in `error`.
#pragma once

#include <windows.h>

#include <string>

namespace tq4::win32 {

// Reads the whole file into `contents`.
bool ReadWholeFile(const std::wstring& path, std::string& contents, DWORD& error);

// True when `path` exists and carries the read-only attribute.
bool IsReadOnly(const std::wstring& path);

// Replaces `target` with `contents` as one step: the bytes go to a temporary file
// beside the target, are flushed to the disk, and the temporary file then takes the
// target's place (ReplaceFileW when the target exists, which keeps its attributes
// and security; MoveFileExW with write-through otherwise). A target with the
// read-only attribute is left as it is (ERROR_ACCESS_DENIED). Nothing of the
// temporary file is left behind on failure.
bool ReplaceWholeFile(const std::wstring& target, const std::string& contents, DWORD& error);

}  // namespace tq4::win32
