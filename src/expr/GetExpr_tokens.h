// Token codes of the evaluator and the scanner's lookup helpers, shared by the
// files of the evaluator only (not part of the public header).
//
// A token code is one byte. Single-character tokens use the character's own
// code; operators and functions that are words use the codes of the reserved
// word table in GetExpr_scanner.cpp, which must agree with the constants here.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// Moving and zeroing extended values by their bytes: 80-bit loads and stores
// through the floating-point unit are slow on x86, and a plain move needs no
// arithmetic. All-zero bytes are the value 0.
inline void MoveValue(long double& to, const long double& from) {
  std::memcpy(&to, &from, sizeof to);
}
inline void ZeroValue(long double& value) { std::memset(&value, 0, sizeof value); }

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
