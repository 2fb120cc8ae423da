// The evaluator's vocabulary of functions: the 16 built-in one-argument
// functions, which bind tighter than every binary operator and need no
// brackets (SIN X + 1 is (SIN X) + 1), and calls of user functions, whose
// arguments are evaluated here and whose value the owner supplies through
// OnGetFunction.
#include <cfloat>
#include <cmath>

#include "expr/GetExpr.h"
#include "expr/GetExpr_tokens.h"

namespace tq4 {

using namespace expr;

namespace {

// Sine and cosine treat an argument of magnitude 2^63 or more as giving 0:
// the argument can no longer be reduced to a meaningful angle.
constexpr long double kTrigLimit = 0x1p63L;

constexpr long double kHalf = 0.5L;

long double Sine(long double x) { return std::fabs(x) >= kTrigLimit ? 0 : std::sin(x); }
long double Cosine(long double x) { return std::fabs(x) >= kTrigLimit ? 0 : std::cos(x); }

// Rounds to the nearest integer, halves to the even neighbour, whatever the
// processor's rounding mode.
long double RoundHalfEven(long double x) {
  long double f = std::floor(x);
  const long double d = x - f;  // exact
  if (d > 0.5L || (d == 0.5L && std::fmod(f, 2.0L) != 0)) {
    f += 1;
  }
  return f;
}

// The smallest magnitude that a conversion to double rounds to infinity: half
// a unit above the largest double.
constexpr long double kDoubleOverflow = static_cast<long double>(DBL_MAX) + 0x1p970L;

}  // namespace

// A function word followed by its argument, a level-7 operand (another
// function word, a sign and a primary, or a primary), evaluated into a slot of
// its own. Faults (a domain error, an overflow, a 32-bit result out of range)
// set eeOverflow and leave `slot` as it was.
void TExpression::BuiltinFunction(std::uint8_t code, long double& slot) {
  if (!Enter()) {
    return;
  }
  NextToken();
  long double x;
  ZeroValue(x);
  if (error_ == eeOk) {
    PrefixOperand(x);
  }
  --depth_;
  if (error_ != eeOk) {
    return;
  }

  long double r = 0;
  bool ok = true;
  switch (code) {
    case fnNot:
      r = x == 0 ? 1 : 0;
      break;
    case fnSignum:
      r = x < 0 ? -1 : (x > 0 ? 1 : 0);
      break;
    case fnAbs:
      r = std::fabs(x);
      break;
    case fnSqr:
      // Through the power operator, so a negative argument gives the root of
      // its magnitude (SQR -4 is 2) and SQR 0 is 0.
      r = x;
      ApplyOperator('^', r, kHalf);
      if (error_ != eeOk) {
        return;
      }
      break;
    case fnInt:
      r = std::trunc(x);
      break;
    case fnRound:
      r = RoundHalfEven(x);
      ok = r >= -2147483648.0L && r <= 2147483647.0L;
      break;
    case fnTrunc:
      r = std::trunc(x);
      ok = r >= -2147483648.0L && r <= 2147483647.0L;
      break;
    case fnFrac:
      r = x - std::trunc(x);
      break;
    case fnSin:
      r = Sine(x);
      break;
    case fnCos:
      r = Cosine(x);
      break;
    case fnTan: {
      const long double c = Cosine(x);
      ok = c != 0;
      r = ok ? Sine(x) / c : 0;
      break;
    }
    case fnArcSin: {
      const long double d = 1 - x * x;
      ok = d >= 0;
      r = ok ? std::atan2(x, std::sqrt(d)) : 0;
      break;
    }
    case fnArcCos: {
      const long double d = 1 - x * x;
      ok = d >= 0;
      r = ok ? std::atan2(std::sqrt(d), x) : 0;
      break;
    }
    case fnArcTan:
      r = std::atan(x);
      break;
    case fnLn:
      ok = x > 0;
      r = ok ? std::log(x) : 0;
      break;
    case fnExp:
      r = std::exp(x);
      break;
    default:
      error_ = eeInternal;  // a function code without an action
      return;
  }
  if (!ok || !std::isfinite(r)) {
    error_ = eeOverflow;
    return;
  }
  slot = r;
}

// A call `name(arguments)`; the current token is the "(" and `after_name` the
// position just after the name. Arguments are full expressions, evaluated left
// to right and passed as doubles at indexes 1..n of a vector whose element 0
// is 0 and that has at least two elements, so F() looks like F(0).
//
// The handler sees the component's error code at 0 and sets it: 0 for
// success (the value is in `slot`), eeUnknownFunction to put the name and the
// position back to just after the name, eeFunctionArguments to put the name
// back (so the message names the function), or any other code to stop.
void TExpression::UserFunction(TExpToken& name, const char* after_name, long double& slot) {
  const auto restore_name = [this, &name] {
    token_.Kind = name.Kind;
    token_.Text.swap(name.Text);
    MoveValue(token_.Number, name.Number);
  };
  if (!OnGetFunction) {
    restore_name();
    error_ = eeUnknownFunction;
    return;
  }
  if (!Enter()) {
    return;
  }
  std::vector<double> arguments(2, 0.0);
  std::size_t count = 0;
  NextToken();
  if (error_ == eeOk && token_.Kind != ')') {
    for (;;) {
      long double argument;
      ZeroValue(argument);
      LevelOr(argument);
      if (error_ != eeOk) {
        break;
      }
      if (std::fabs(argument) >= kDoubleOverflow) {
        error_ = eeOverflow;  // does not fit a double
        break;
      }
      ++count;
      if (count >= arguments.size()) {
        arguments.resize(count + 1);
      }
      arguments[count] = static_cast<double>(argument);
      if (token_.Kind == ',') {
        NextToken();
        if (error_ != eeOk) {
          break;
        }
        continue;
      }
      if (token_.Kind != ')') {
        NextToken();  // one more token is read before the evaluation stops
        error_ = eeSyntax;
      }
      break;
    }
  }
  --depth_;
  if (error_ != eeOk) {
    return;
  }

  OnGetFunction(*this, name.Text, arguments, slot, error_);
  switch (error_) {
    case eeOk:
      NextToken();  // pass the ")"
      break;
    case eeUnknownFunction:
      restore_name();
      pos_ = after_name;
      break;
    case eeFunctionArguments:
      restore_name();
      break;
    default:
      break;
  }
}

}  // namespace tq4
