// Conversion between code page 1251 (the single-byte Cyrillic code page the
// evaluator's messages and the program's Russian texts are written in) and
// UTF-8 (what the window toolkit and the rest of Linux speak).
//
// Both directions are total: every byte string converts to UTF-8, and every
// UTF-8 string converts to code page 1251, with '?' standing in for a
// character the code page cannot hold and for a malformed UTF-8 sequence.
#pragma once

#include <string>
#include <string_view>

namespace tq4 {

// Code page 1251 bytes to UTF-8. The one unassigned byte, 0x98, becomes
// U+0098 so that a round trip through UTF-8 gives the same bytes back.
std::string Cp1251ToUtf8(std::string_view bytes);

// UTF-8 to code page 1251 bytes. Characters outside the code page, and bytes
// that do not form a valid UTF-8 sequence, each become one '?'.
std::string Utf8ToCp1251(std::string_view utf8);

// Whether `bytes` are valid UTF-8 (shortest forms, no surrogates, nothing
// above U+10FFFF).
bool IsUtf8(std::string_view bytes);

// Text of a settings file as UTF-8: kept when it is valid UTF-8, else read as
// code page 1251 (the window's files), as the window reads it.
std::string SettingsUtf8(std::string_view bytes);

}  // namespace tq4
