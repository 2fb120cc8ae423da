// ScanNumber: the numeric literals of the evaluator and of the settings file.
// Decimal numbers with fraction and exponent, and 0x hexadecimal integers, read
// in long double with the scaling done by repeated multiplication by 0.1L, so
// that a literal gives the same bits wherever it is read.
#include <array>
#include <cmath>

#include "expr/GetExpr.h"

namespace tq4 {

namespace {

// Characters that may directly follow a decimal number (besides the ending
// NUL, which is a member too): blank ! " # % & ' ( ) * + , - . / : ; < = > ?
// @ [ \ ] ^ ` { | } ~ -- 31 in all. Tab, "$", "_", letters, digits, CR and LF
// are not members.
constexpr std::array<bool, 256> MakeNumberDelimiters() {
  std::array<bool, 256> set{};
  for (const char c : " !\"#%&'()*+,-./:;<=>?@[\\]^`{|}~")
    set[static_cast<unsigned char>(c)] = true;
  set[0] = true;
  return set;
}

constexpr std::array<bool, 256> NumberDelimiters = MakeNumberDelimiters();

constexpr long double kTenth = 0.1L;

// Value of a hex digit, or -1.
inline int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ScanNumber(const char* text, const char*& end, long double& value) {
  end = text;
  value = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  unsigned char c = *p;

  while (c == ' ' || c == '\t') c = *++p;

  bool negative = false;
  if (c == '-') {
    negative = true;
    c = *++p;
  } else if (c == '+') {
    c = *++p;
  }

  // An overflow anywhere below ends the scan with value 0.
  auto overflow = [&value] {
    value = 0;
    return false;
  };

  if (c == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    c = *p;
    bool any = false;
    for (int d = HexValue(c); d >= 0; d = HexValue(c)) {
      value = value * 16 + d;
      if (std::isinf(value)) return overflow();
      any = true;
      c = *++p;
    }
    if (!any) return false;
    if (negative) value = -value;
    // Whatever follows the hex digits is the caller's business.
    end = reinterpret_cast<const char*>(p);
    return true;
  }

  bool intDigits = false;
  while (IsDigit(c)) {
    value = value * 10 + (c - '0');
    if (std::isinf(value)) return overflow();
    intDigits = true;
    c = *++p;
  }

  bool point = false;
  int fracDigits = 0;
  if (c == '.') {
    point = true;
    c = *++p;
    while (IsDigit(c)) {
      value = value * 10 + (c - '0');
      if (std::isinf(value)) return overflow();
      ++fracDigits;
      c = *++p;
    }
    for (int i = 0; i < fracDigits; ++i) value *= kTenth;
  }

  // With a point, only fraction digits count ("5." fails); without, one
  // integer digit is needed.
  if (point ? fracDigits == 0 : !intDigits) return false;

  if (negative) value = -value;

  if (c == 'e' || c == 'E') {
    c = *++p;
    bool negExp = false;
    if (c == '-') {
      negExp = true;
      c = *++p;
    } else if (c == '+') {
      c = *++p;
    }
    int n = 0;
    int expDigits = 0;
    while (IsDigit(c)) {
      if (++expDigits > 4) return false;
      n = n * 10 + (c - '0');
      c = *++p;
    }
    if (expDigits == 0) return false;
    // Once the value is zero further factors change nothing (underflow to
    // zero is not an error), so the loop may stop there.
    for (int i = 0; i < n && value != 0; ++i) {
      value *= negExp ? kTenth : 10.0L;
      if (std::isinf(value)) return overflow();
    }
  }

  if (!NumberDelimiters[c]) return false;
  end = reinterpret_cast<const char*>(p);
  return true;
}

}  // namespace tq4
