// Random texts through ScanNumber: it must stay inside the text (the buffer
// ends exactly at the NUL), put `end` back on failure, and on success leave
// `end` at a delimiter or the end of the text (or after hex digits).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "expr/GetExpr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = std::make_unique<char[]>(size + 1);
  std::memcpy(text.get(), data, size);
  text[size] = '\0';
  const char* end = nullptr;
  long double value = 1;
  const bool ok = tq4::ScanNumber(text.get(), end, value);
  const std::size_t len = std::strlen(text.get());
  if (!ok) {
    if (end != text.get()) std::abort();
    return 0;
  }
  if (end <= text.get() || end > text.get() + len) std::abort();
  if (!std::isfinite(value)) std::abort();
  // Scanning the literal alone (cut at `end`) gives the same value.
  const std::size_t n = static_cast<std::size_t>(end - text.get());
  const auto alone = std::make_unique<char[]>(n + 1);
  std::memcpy(alone.get(), text.get(), n);
  alone[n] = '\0';
  const char* end2 = nullptr;
  long double value2 = 0;
  if (!tq4::ScanNumber(alone.get(), end2, value2) || end2 != alone.get() + n) std::abort();
  if (!(value2 == value)) std::abort();
  return 0;
}
