// tq4-read's output.
#pragma once

#include <cstdio>
#include <string>

namespace tq4::read {

// Output goes through stdio: the program needs no more, and the stream and
// locale runtime of <iostream> would triple the size of the Windows program.
inline void Out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
inline void Err(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }
inline void FlushOut() { std::fflush(stdout); }

}  // namespace tq4::read
