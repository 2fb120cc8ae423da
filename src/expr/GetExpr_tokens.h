// Token codes of the evaluator and the scanner's lookup helpers, shared by the
// files of the evaluator only (not part of the public header).
//
// A token code is one byte. Single-character tokens use the character's own
// code; operators and functions that are words use the codes of the reserved
// word table in GetExpr_scanner.cpp, which must agree with the constants here.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tq4::expr {

// Codes of the end, number, name and failed-scan tokens.
constexpr std::uint8_t tkEnd = 0;
constexpr std::uint8_t tkNumber = 14;
constexpr std::uint8_t tkName = 16;
constexpr std::uint8_t tkNone = 255;

// Operators. Brackets, comma, "+", "-", "*", "/", "^", "=", "<" and ">" are
// their own characters.
constexpr std::uint8_t tkMod = '%';
constexpr std::uint8_t tkLessEqual = 'L';
constexpr std::uint8_t tkGreaterEqual = 'G';
constexpr std::uint8_t tkNotEqual = 'N';
constexpr std::uint8_t tkDiv = '\\';
constexpr std::uint8_t tkAnd = '&';
constexpr std::uint8_t tkOr = '|';
constexpr std::uint8_t tkXor = '~';
constexpr std::uint8_t tkShl = 254;
constexpr std::uint8_t tkShr = 253;
constexpr std::uint8_t tkBitAnd = 252;
constexpr std::uint8_t tkBitOr = 251;
constexpr std::uint8_t tkBitXor = 250;

// The 16 built-in function codes (ASN, ACS and ATN share the codes of ARCSIN,
// ARCCOS and ARCTAN).
constexpr std::uint8_t fnNot = '!';
constexpr std::uint8_t fnSin = 'S';
constexpr std::uint8_t fnCos = 'C';
constexpr std::uint8_t fnTan = 'T';
constexpr std::uint8_t fnArcSin = 's';
constexpr std::uint8_t fnArcCos = 'c';
constexpr std::uint8_t fnArcTan = 't';
constexpr std::uint8_t fnAbs = 'A';
constexpr std::uint8_t fnSqr = 'Q';
constexpr std::uint8_t fnInt = 'I';
constexpr std::uint8_t fnRound = 'R';
constexpr std::uint8_t fnTrunc = 'U';
constexpr std::uint8_t fnFrac = 'F';
constexpr std::uint8_t fnSignum = 'M';
constexpr std::uint8_t fnLn = 'l';
constexpr std::uint8_t fnExp = 'e';

// The 16 built-in function codes, as a table indexed by token code.
constexpr std::array<bool, 256> kFunctionCodes = [] {
  std::array<bool, 256> t{};
  for (std::uint8_t c : {fnNot, fnSin, fnCos, fnTan, fnArcSin, fnArcCos, fnArcTan, fnAbs, fnSqr,
                         fnInt, fnRound, fnTrunc, fnFrac, fnSignum, fnLn, fnExp}) {
    t[c] = true;
  }
  return t;
}();

inline bool IsFunctionCode(std::uint8_t kind) { return kFunctionCodes[kind]; }

// Moving, zeroing and setting extended values by their bytes: 80-bit stores
// through the floating-point unit are slow on x86, and a plain move needs no
// arithmetic. All-zero bytes are the value 0.
//
// For the x87 format (64-bit mantissa with its leading bit explicit, then the
// sign and the exponent biased by 16383 in two bytes, padded to 16) the value
// moves as an 8-byte and a 2-byte piece through integer registers: an 80-bit
// load soon after such stores is served from them, while after a 16-byte
// vector store (which a plain 16-byte copy becomes) it stalls until the store
// reaches the cache. Other formats are copied whole.
inline constexpr bool kX87Extended = std::numeric_limits<long double>::digits == 64 &&
                                     sizeof(long double) == 16 &&
                                     std::endian::native == std::endian::little;

inline void MoveValue(long double& to, const long double& from) {
  if constexpr (kX87Extended) {
    std::uint64_t mantissa = 0;
    std::uint16_t exponent = 0;
    std::memcpy(&mantissa, &from, 8);
    std::memcpy(&exponent, reinterpret_cast<const char*>(&from) + 8, 2);
    std::memcpy(&to, &mantissa, 8);
    std::memcpy(reinterpret_cast<char*>(&to) + 8, &exponent, 2);
  } else {
    std::memcpy(&to, &from, sizeof to);
  }
}

inline void ZeroValue(long double& value) {
  if constexpr (kX87Extended) {
    const std::uint64_t mantissa = 0;
    const std::uint16_t exponent = 0;
    std::memcpy(&value, &mantissa, 8);
    std::memcpy(reinterpret_cast<char*>(&value) + 8, &exponent, 2);
  } else {
    value = 0;
  }
}

// Changes the sign of an extended value (its top bit, for the x87 format).
inline void NegateValue(long double& value) {
  if constexpr (kX87Extended) {
    reinterpret_cast<unsigned char*>(&value)[9] ^= 0x80U;
  } else {
    value = -value;
  }
}

// Stores an integer below 2^63 as an extended value.
inline void SetInteger(long double& to, std::uint64_t n) {
  if constexpr (kX87Extended) {
    std::uint64_t mantissa = 0;
    std::uint16_t exponent = 0;  // with the sign bit, 0
    if (n != 0) {
      const int shift = std::countl_zero(n);
      mantissa = n << shift;
      exponent = static_cast<std::uint16_t>(16383 + 63 - shift);
    }
    std::memcpy(&to, &mantissa, 8);
    std::memcpy(reinterpret_cast<char*>(&to) + 8, &exponent, 2);
  } else {
    to = static_cast<long double>(static_cast<std::int64_t>(n));
  }
}

// True unless `x` is an infinity or NaN (either makes x - x a NaN). Cheaper
// on x87 than a comparison with the largest value, which must be loaded.
inline bool IsFinite(long double x) { return x - x == 0; }

// Truncates toward zero to a signed 32-bit integer. False when the truncated
// value lies outside the 32-bit range (or is not a number): an arithmetic
// fault for the caller.
inline bool Trunc32(long double x, std::int32_t& out) {
  const long double t = std::trunc(x);
  if (!(t >= -2147483648.0L && t <= 2147483647.0L)) {
    return false;
  }
  out = static_cast<std::int32_t>(t);
  return true;
}

}  // namespace tq4::expr
