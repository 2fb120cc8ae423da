// Recursive-descent evaluator: reads the expression one token ahead and
// computes each operand as soon as it is complete, with no syntax tree. One
// function per precedence level, from the loosest (OR, XOR) to the primary;
// each evaluates its operand into the value slot it is given, and the first
// error stops the whole evaluation.
//
// The leftmost operand is evaluated straight into the caller's result slot
// (also inside leading brackets and after a leading sign), so a variable
// handler that reports success without setting the value leaves the initial
// 999.666 there. Later operands get a fresh slot.
#include <array>
#include <cmath>

#include "expr/GetExpr.h"
#include "expr/GetExpr_tokens.h"

namespace tq4 {

using namespace expr;

namespace {

// The result stored before anything is scanned; it stays when nothing
// overwrites it.
constexpr long double kInitialResult = 999.666L;

// The precedence level of each binary operator, indexed by token code; 0 for
// every other token. Each level's loop runs while the token is one of its own.
constexpr std::uint8_t kLevelOr = 1;
constexpr std::uint8_t kLevelAnd = 2;
constexpr std::uint8_t kLevelCompare = 3;
constexpr std::uint8_t kLevelAdd = 4;
constexpr std::uint8_t kLevelMultiply = 5;
constexpr std::array<std::uint8_t, 256> kBinaryLevel = [] {
  std::array<std::uint8_t, 256> t{};
  t[tkOr] = t[tkXor] = kLevelOr;
  t[tkAnd] = kLevelAnd;
  for (std::uint8_t op : {std::uint8_t{'='}, std::uint8_t{'<'}, std::uint8_t{'>'}, tkNotEqual,
                          tkLessEqual, tkGreaterEqual, tkShl, tkShr, tkBitAnd, tkBitOr, tkBitXor}) {
    t[op] = kLevelCompare;
  }
  t['+'] = t['-'] = kLevelAdd;
  t['*'] = t['/'] = t[tkDiv] = t[tkMod] = kLevelMultiply;
  return t;
}();

}  // namespace

// Evaluates the text from `position` into `result`; on return `position` is
// where scanning stopped. A text that does not begin with a token (blanks, a
// comment, a bad first character or extended name) gives eeNotExpression,
// except that a malformed first number keeps eeNumber.
TExpErr TExpression::Parse(const char*& position, long double& result) {
  error_ = eeOk;
  pos_ = position;
  depth_ = 0;
  MoveValue(result, kInitialResult);
  NextToken();
  if (error_ == eeOk && token_.Kind != tkEnd) {
    LevelOr(result);
    if (error_ == eeOk && token_.Kind != tkEnd) {
      error_ = eeSyntax;  // text left over after a complete expression
    }
  } else if (error_ != eeNumber) {
    error_ = eeNotExpression;
  }
  position = pos_;
  return error_;
}

bool TExpression::Enter() {
  if (depth_ >= MaxNesting) {
    error_ = eeOverflow;
    return false;
  }
  ++depth_;
  return true;
}

// The levels between two recursive entry points (LevelOr, LevelPower) are
// inlined into them: an operand then costs two calls instead of eight.
//
// Levels 1 to 5 share one shape: an operand, then while the token is one of
// the level's operators, the next operand and the operator applied. An error
// left by ApplyOperator is noticed after the next token has been read.

// or-expr := and-expr { ( "OR" | "XOR" ) and-expr }
void TExpression::LevelOr(long double& slot) {
  LevelAnd(slot);
  if (error_ != eeOk) {
    return;
  }
  while (kBinaryLevel[token_.Kind] == kLevelOr) {
    const std::uint8_t op = token_.Kind;
    NextToken();
    if (error_ != eeOk) {
      return;
    }
    long double right;
    ZeroValue(right);
    LevelAnd(right);
    if (error_ != eeOk) {
      return;
    }
    ApplyOperator(op, slot, right);
  }
}

// and-expr := compare-expr { "AND" compare-expr }
[[gnu::always_inline]] inline void TExpression::LevelAnd(long double& slot) {
  LevelCompare(slot);
  if (error_ != eeOk) {
    return;
  }
  while (kBinaryLevel[token_.Kind] == kLevelAnd) {
    NextToken();
    if (error_ != eeOk) {
      return;
    }
    long double right;
    ZeroValue(right);
    LevelCompare(right);
    if (error_ != eeOk) {
      return;
    }
    ApplyOperator(tkAnd, slot, right);
  }
}

// compare-expr := add-expr { ( "=" | "<>" | "<" | ">" | "<=" | ">=" | SHL | SHR
//                              | BITAND | BITOR | "BITXOR" ) add-expr }
// SHL is "<<" or "SHL", SHR ">>" or "SHR", BITAND "&" or "BITAND", BITOR "|" or
// "BITOR".
[[gnu::always_inline]] inline void TExpression::LevelCompare(long double& slot) {
  LevelAdd(slot);
  if (error_ != eeOk) {
    return;
  }
  while (kBinaryLevel[token_.Kind] == kLevelCompare) {
    const std::uint8_t op = token_.Kind;
    NextToken();
    if (error_ != eeOk) {
      return;
    }
    long double right;
    ZeroValue(right);
    LevelAdd(right);
    if (error_ != eeOk) {
      return;
    }
    ApplyOperator(op, slot, right);
  }
}

// add-expr := mul-expr { ( "+" | "-" ) mul-expr }
[[gnu::always_inline]] inline void TExpression::LevelAdd(long double& slot) {
  LevelMultiply(slot);
  if (error_ != eeOk) {
    return;
  }
  while (kBinaryLevel[token_.Kind] == kLevelAdd) {
    const std::uint8_t op = token_.Kind;
    NextToken();
    if (error_ != eeOk) {
      return;
    }
    long double right;
    ZeroValue(right);
    LevelMultiply(right);
    if (error_ != eeOk) {
      return;
    }
    if (!Arithmetic(op, slot, right)) {
      ApplyOperator(op, slot, right);
    }
  }
}

// mul-expr := power { ( "*" | "/" | "DIV" | "%" | "MOD" ) power }
[[gnu::always_inline]] inline void TExpression::LevelMultiply(long double& slot) {
  LevelPower(slot);
  if (error_ != eeOk) {
    return;
  }
  while (token_.Kind == '*' || token_.Kind == '/' || token_.Kind == tkDiv || token_.Kind == tkMod) {
    const std::uint8_t op = token_.Kind;
    NextToken();
    if (error_ != eeOk) {
      return;
    }
    long double right;
    ZeroValue(right);
    LevelPower(right);
    if (error_ != eeOk) {
      return;
    }
    if (!Arithmetic(op, slot, right)) {
      ApplyOperator(op, slot, right);
    }
  }
}

// power := prefix [ "^" power ]
// Right-associative: 2^3^2 is 2^(3^2). The exponent, which recurses, is read
// by PowerExponent, so that this level inlines into the levels above.
[[gnu::always_inline]] inline void TExpression::LevelPower(long double& slot) {
  LevelPrefix(slot);
  if (error_ == eeOk && token_.Kind == '^') {
    PowerExponent(slot);
  }
}

// The "^" and the exponent after a base in `slot`, applied to it.
void TExpression::PowerExponent(long double& slot) {
  if (!Enter()) {
    return;
  }
  NextToken();
  if (error_ == eeOk) {
    long double exponent;
    ZeroValue(exponent);
    LevelPower(exponent);
    if (error_ == eeOk) {
      ApplyOperator('^', slot, exponent);
    }
  }
  --depth_;
}

// prefix := function prefix | ( "+" | "-" ) primary | primary
// A sign takes a primary, not a prefix: -2^2 is (-2)^2, and --1 or -SIN 1 are
// syntax errors.
[[gnu::always_inline]] inline void TExpression::LevelPrefix(long double& slot) {
  const std::uint8_t kind = token_.Kind;
  if (kind == tkNumber) {  // the common case first
    MoveValue(slot, token_.Number);
    NextToken();
    return;
  }
  if (IsFunctionCode(kind)) {
    BuiltinFunction(kind, slot);
    return;
  }
  if (kind == '+' || kind == '-') {
    NextToken();
    if (error_ != eeOk) {
      return;
    }
    LevelPrimary(slot);
    if (error_ == eeOk && kind == '-') {
      NegateValue(slot);
    }
    return;
  }
  LevelPrimary(slot);
}

// A prefix operand for the argument of a function word (GetExpr_functions.cpp);
// everywhere else the level is inlined.
void TExpression::PrefixOperand(long double& slot) { LevelPrefix(slot); }

// primary := number | "(" or-expr ")" | name | name "(" [ arguments ] ")"
[[gnu::always_inline]] inline void TExpression::LevelPrimary(long double& slot) {
  switch (token_.Kind) {
    case tkNumber:
      MoveValue(slot, token_.Number);
      NextToken();
      return;
    case '(':
      if (!Enter()) {
        return;
      }
      NextToken();
      if (error_ == eeOk) {
        LevelOr(slot);
        if (error_ == eeOk) {
          if (token_.Kind == ')') {
            NextToken();
          } else {
            error_ = eeBrackets;
          }
        }
      }
      --depth_;
      return;
    case tkName:
      NameOperand(slot);
      return;
    default:
      error_ = eeSyntax;  // ")", an operator or the end where an operand belongs
      return;
  }
}

// A name is a user function when "(" follows it, else a variable asked of
// OnGetVariable. The handler sees the component's error code preset to
// eeUnknownVariable and clears it to report success. When the name stays
// unknown, the name token is made current again so that the message can quote
// it; with a handler the position also goes back to just after the name.
//
// With a handler and no "(" ahead (the common case), the handler is called
// before the token after the name is read, which spares saving and restoring
// the name; the outcome is the same as reading that token first: a scan error
// there is replaced by the handler's code, as the preset would replace it.
void TExpression::NameOperand(long double& slot) {
  const char* after_name = pos_;
  const char* look = after_name;
  while (*look == ' ' || *look == '\t') {
    ++look;
  }
  if (*look != '(' && OnGetVariable) {
    error_ = eeUnknownVariable;
    OnGetVariable(*this, token_.Text, slot, error_);
    if (error_ == eeUnknownVariable) {
      return;  // the name is the current token, the position just after it
    }
    const TExpErr code = error_;
    NextToken();
    error_ = code;
    return;
  }

  TExpToken name;
  name.Kind = token_.Kind;
  name.Text.swap(token_.Text);
  MoveValue(name.Number, token_.Number);
  NextToken();
  if (token_.Kind == '(') {
    UserFunction(name, after_name, slot);
    return;
  }
  // No handler: the name becomes the current token again, the position stays
  // after the token that followed it.
  token_.Kind = name.Kind;
  token_.Text.swap(name.Text);
  MoveValue(token_.Number, name.Number);
  error_ = eeUnknownVariable;
}

// The four arithmetic operators, shared by ApplyOperator and inlined into the
// loops of levels 4 and 5, where they are by far the most frequent. Returns
// false for any other operator.
[[gnu::always_inline]] inline bool TExpression::Arithmetic(std::uint8_t op, long double& left,
                                                           const long double& right) {
  long double result = 0;
  switch (op) {
    case '+':
      result = left + right;
      break;
    case '-':
      result = left - right;
      break;
    case '*':
      result = left * right;
      break;
    case '/':
      if (right == 0) {
        ZeroValue(left);
        error_ = eeDivisionByZero;
        return true;
      }
      result = left / right;
      break;
    default:
      return false;
  }
  if (!IsFinite(result)) {
    error_ = eeOverflow;
  } else {
    left = result;
  }
  return true;
}

// Applies a binary operator to `left` (in/out) and `right`. Faults are found
// by checking domains and results: an overflow, an invalid operation or a
// 32-bit conversion out of range sets eeOverflow and leaves `left` as it was;
// division by an exact zero sets eeDivisionByZero and `left` to 0. Underflow
// is not a fault.
[[gnu::noinline]] void TExpression::ApplyOperator(std::uint8_t op, long double& left,
                                                  const long double& right) {
  if (Arithmetic(op, left, right)) {
    return;
  }
  long double result = 0;
  std::int32_t a = 0;
  std::int32_t b = 0;
  switch (op) {
    case tkMod: {
      if (right == 0) {
        left = 0;
        error_ = eeDivisionByZero;
        return;
      }
      // Truncated remainder with the sign of `left`; fractions allowed.
      const long double q = left / right;
      if (!std::isfinite(q)) {
        error_ = eeOverflow;
        return;
      }
      result = left - std::trunc(q) * right;
      break;
    }
    case tkDiv: {
      if (right == 0) {
        left = 0;
        error_ = eeDivisionByZero;
        return;
      }
      // Both operands are truncated first; a divisor that truncates to 0
      // (0 < |right| < 1) is a fault, not a division by zero.
      const long double divisor = std::trunc(right);
      if (divisor == 0) {
        error_ = eeOverflow;
        return;
      }
      result = std::trunc(std::trunc(left) / divisor);
      break;
    }
    case '^':
      // x^0 is 1 (0^0 too), 0^y is 0 (negative y too), x^1 is x; otherwise
      // |x|^y: the sign of a negative base is dropped.
      if (right == 0) {
        result = 1;
      } else if (left == 0) {
        result = 0;
      } else if (right == 1) {
        result = left;
      } else if (right == 0.5L) {
        result = std::sqrt(std::fabs(left));  // the same root, much faster (SQR)
      } else {
        result = std::pow(std::fabs(left), right);
      }
      break;
    case '=':
      result = left == right ? 1 : 0;
      break;
    case tkNotEqual:
      result = left != right ? 1 : 0;
      break;
    case '<':
      result = left < right ? 1 : 0;
      break;
    case '>':
      result = left > right ? 1 : 0;
      break;
    case tkLessEqual:
      result = left <= right ? 1 : 0;
      break;
    case tkGreaterEqual:
      result = left >= right ? 1 : 0;
      break;
    case tkAnd:
      result = (left != 0 && right != 0) ? 1 : 0;
      break;
    case tkOr:
      result = (left != 0 || right != 0) ? 1 : 0;
      break;
    case tkXor:
      result = ((left != 0) != (right != 0)) ? 1 : 0;
      break;
    case tkShl:
    case tkShr:
    case tkBitAnd:
    case tkBitOr:
    case tkBitXor: {
      if (!Trunc32(left, a) || !Trunc32(right, b)) {
        error_ = eeOverflow;
        return;
      }
      const auto ua = static_cast<std::uint32_t>(a);
      const auto ub = static_cast<std::uint32_t>(b);
      std::uint32_t bits = 0;
      switch (op) {
        case tkShl:
          bits = ua << (ub & 31U);
          break;
        case tkShr:
          bits = ua >> (ub & 31U);  // logical: zeros come in
          break;
        case tkBitAnd:
          bits = ua & ub;
          break;
        case tkBitOr:
          bits = ua | ub;
          break;
        default:
          bits = ua ^ ub;
          break;
      }
      result = static_cast<std::int32_t>(bits);
      break;
    }
    default:
      error_ = eeInternal;  // an operator code without an action
      return;
  }
  if (!IsFinite(result)) {
    error_ = eeOverflow;
    return;
  }
  left = result;
}

}  // namespace tq4
