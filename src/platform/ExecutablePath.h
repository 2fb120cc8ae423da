// The full path of the running program, which the settings file sits beside.
// One file per system: os/ExecutablePath_posix.cpp, os/ExecutablePath_win32.cpp.
#pragma once

#include <string>

namespace tq4 {

// The path as a byte string (on Windows in the ANSI code page); empty when the
// system cannot tell.
std::string ExecutablePath();

}  // namespace tq4
