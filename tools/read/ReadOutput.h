// tq4-read's output.
#pragma once

#include <cstdio>
#include <string>

namespace tq4::read {

// Output goes through stdio, each text in one write. (The option parser,
// CLI11, brings the <iostream> runtime along; the output needs none of it.)
inline void Out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
inline void Err(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }
inline void FlushOut() { std::fflush(stdout); }

}  // namespace tq4::read
