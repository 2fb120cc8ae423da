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

// A number as the evaluator writes it into its messages: the general format
// with 15 significant digits, plain decimals when the value is at least 1E-5
// and has at most 15 digits before the point ("327683550.469215"), else one
// digit, a fraction and an exponent ("1.5E-7", "1E20").
std::string FormatGeneral(long double value);

// The token the evaluator has just read: its code (see GetExpr_tokens.h), the
// word or extended name as scanned, and the value of a number.
struct TExpToken {
  std::uint8_t Kind = 0;
  std::string Text;
  long double Number = 0;
};

// Non-visual component that evaluates the arithmetic expression held in
// `Expression`. `Calculate` reads the text once, evaluating as it goes, and
// leaves the result in `Value`, a numbered error in `ErrorCode` (0 for
// success) and in `ParsedLength` how many characters were read. Variables and
// user functions are asked of the owner through `OnGetVariable` and
// `OnGetFunction`; both receive this component's error code to set.
//
// One component evaluates one text at a time: a handler must not call
// `Calculate` on the component that called it.
class TExpression : public TComponent {
 public:
  explicit TExpression(TComponent* owner = nullptr);

  const std::string& Expression() const { return has_pending_ ? pending_ : expression_; }
  // Stores the text and, when `AutoCalculate` is on (and not designing),
  // evaluates it at once, even when the text did not change.
  void SetExpression(const std::string& text);
  bool AutoCalculate() const { return auto_calculate_; }
  void SetAutoCalculate(bool on) { auto_calculate_ = on; }
  bool ExtendedNames() const { return extended_names_; }
  void SetExtendedNames(bool on) { extended_names_ = on; }

  // Evaluates `Expression` and sets `ErrorCode`, `Value` and `ParsedLength`,
  // then raises `OnCalculate`. An empty text gives eeEmpty and changes nothing
  // else. The evaluation never throws: an exception from a handler ends it
  // with eeSystem. A call from a handler of this component does nothing.
  void Calculate();

  TExpErr ErrorCode() const { return error_; }
  long double Value() const { return value_; }
  int ParsedLength() const { return parsed_length_; }
  // The message for `ErrorCode`, in code page 1251.
  std::string ErrorText() const;

  std::function<void(TExpression& AExpression, const std::string& AName, long double& AValue,
                     TExpErr& AErrorCode)>
      OnGetVariable;
  std::function<void(TExpression& AExpression, const std::string& AName,
                     const std::vector<double>& AArguments,  // index 0..n, [0] is 0
                     long double& AValue, TExpErr& AErrorCode)>
      OnGetFunction;
  std::function<void(TExpression& Sender)> OnCalculate;

  // Deepest nesting of brackets, function words, "^" and user-function calls
  // that an evaluation accepts; one more level gives eeOverflow, with the scan
  // stopped just after the token that opened it. Without a bound a hostile
  // text of open brackets would overflow the stack. A level takes a few
  // hundred bytes of stack in an optimised build and up to about 5 KB in an
  // unoptimised or sanitized one, so 128 levels stay well under 1 MB, the
  // smallest default thread stack of the systems we build for. No expression
  // a person types comes near it.
  static constexpr int MaxNesting = 128;

 private:
  // Evaluation (GetExpr_parser.cpp): one function per precedence level, each
  // evaluating its operand into `slot`.
  TExpErr Parse(const char*& position, long double& result);
  void LevelOr(long double& slot);
  void LevelAnd(long double& slot);
  void LevelCompare(long double& slot);
  void LevelAdd(long double& slot);
  void LevelMultiply(long double& slot);
  void LevelPower(long double& slot);
  void PowerExponent(long double& slot);
  void LevelPrefix(long double& slot);
  void PrefixOperand(long double& slot);
  void LevelPrimary(long double& slot);
  void NameOperand(long double& slot);
  void ApplyOperator(std::uint8_t op, long double& left, const long double& right);
  bool Arithmetic(std::uint8_t op, long double& left, const long double& right);
  // Enters one level of nesting; false (with eeOverflow set) at the bound.
  bool Enter();

  // Token scanner (GetExpr_scanner.cpp).
  void NextToken();
  void ScanNumberToken();
  void ScanOtherNumber();
  void ScanWord();
  void ScanExtendedName();

  // Functions (GetExpr_functions.cpp).
  void BuiltinFunction(std::uint8_t code, long double& slot);
  void UserFunction(TExpToken& name, const char* after_name, long double& slot);

  // Working state of one evaluation, then the results and properties.
  bool evaluating_ = false;
  // A text assigned by a handler while the evaluation runs; it replaces
  // expression_ once the evaluation, which reads expression_ in place, is over.
  std::string pending_;
  bool has_pending_ = false;
  TExpToken token_;
  TExpErr error_ = eeOk;
  const char* pos_ = nullptr;
  int depth_ = 0;
  long double value_ = 0;
  std::string expression_;
  bool auto_calculate_ = false;
  int parsed_length_ = 0;
  bool extended_names_ = true;
};

}  // namespace tq4
