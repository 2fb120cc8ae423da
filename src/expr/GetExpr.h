// Expression evaluator: the number scanner shared with the settings loader, and
// the TExpression component that scans and evaluates arithmetic expressions in
// one pass, with numbered errors and Russian (code page 1251) messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Component.h"

namespace tq4 {

// Error codes of the evaluator. The order matches the message table in
// GetExpr_messages.cpp; keep both in the same order. A handler may store any
// value 0..255.
enum TExpErr : std::uint8_t {
  eeOk,
  eeSyntax,
  eeNumber,
  eeBrackets,
  eeExtendedName,
  eeExtendedFunction,
  eeDivisionByZero,
  eeOverflow,
  eeNotExpression,
  eeTypeMismatch,
  eeBadIndex,
  eeUnknownVariable,
  eeUnknownFunction,
  eeFunctionArguments,
  eeArgumentCount,
  eeSystem,
  eeInternal,
  eeEmpty
};

// Reads one numeric literal (decimal with fraction and exponent, or 0x hex) at
// the start of `text`, which ends at a NUL. On success `end` is just after the
// literal; on failure it is `text` itself and the result is false.
bool ScanNumber(const char* text, const char*& end, long double& value);

}  // namespace tq4
