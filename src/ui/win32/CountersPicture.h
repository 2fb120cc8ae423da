// A picture drawn with GDI saved as a PNG file, through GDI+'s PNG encoder.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace tq4::win32 {

// Draws `draw` into a 24-bit bitmap of `width` x `height` pixels and writes
// it to `path` as PNG. False, with `error` set, when it could not.
bool SavePicturePng(const std::wstring& path, int width, int height,
                    const std::function<void(HDC, int, int)>& draw, std::string& error);

}  // namespace tq4::win32
