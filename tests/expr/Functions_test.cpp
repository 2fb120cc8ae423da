// Built-in functions (values, faults, how tightly they bind) and user
// functions answered through OnGetFunction: the name and argument vector the
// handler sees, and what each code it returns does to the token and position.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "ExprTestSupport.h"
#include "expr/GetExpr.h"
#include "platform/Cp1251.h"

namespace tq4 {
namespace {

using exprtest::CheckCases;
using exprtest::Evaluator;

constexpr long double kPi = 3.14159265358979323846264338327950288L;

TEST(BuiltinFunctions, Trigonometry) {
  CheckCases({
      {"SIN 0", 0, 0, 5},
      {"COS(0)", 0, 1, 6},
      {"TAN 0", 0, 0, 5},
      {"SIN 1", 0, std::sin(1.0L), 5, 2},
      {"TAN 1", 0, std::tan(1.0L), 5, 4},
      {"SIN 1e20", 0, 0, 8},  // magnitude 2^63 or more gives 0
      {"COS 1e20", 0, 0, 8},
      {"SIN 0x8000000000000000", 0, 0, 22},
      {"COS -0x8000000000000000", 0, 0, 23},
      {"TAN 1e20", 7, 0, 8},  // 0 / 0
      {"ARCSIN 1", 0, kPi / 2, 8, 1},
      {"ASN 0.5", 0, kPi / 6, 7, 4},
      {"ASN 2", 7, 0, 5},
      {"ARCCOS(-1)", 0, kPi, 10, 1},
      {"ACS 1", 0, 0, 5},
      {"ACS -1.5", 7, 0, 8},
      {"ATN 1", 0, kPi / 4, 5, 1},
      {"ARCTAN -1", 0, -kPi / 4, 9, 1},
  });
}

TEST(BuiltinFunctions, RootsSignsAndLogic) {
  CheckCases({
      {"SQR 16", 0, 4, 6, 1},
      {"SQR -16", 0, 4, 7, 1},  // through the power rule: no fault
      {"SQR 0", 0, 0, 5},
      {"SQR 2", 0, std::sqrt(2.0L), 5, 2},
      {"ABS -3", 0, 3, 6},
      {"SIGNUM -0.5", 0, -1, 11},
      {"SIGNUM 0", 0, 0, 8},
      {"SIGNUM 7", 0, 1, 8},
      {"NOT 5", 0, 0, 5},
      {"NOT 0", 0, 1, 5},
  });
}

TEST(BuiltinFunctions, TruncationAndRounding) {
  CheckCases({
      {"INT 2.7", 0, 2, 7},
      {"INT -2.7", 0, -2, 8},
      {"INT 3000000000.7", 0, 3e9L, 16},  // no range limit
      {"FRAC 2.75", 0, 0.75L, 9, 8},
      {"FRAC -2.5", 0, -0.5L, 9, 4},
      {"ROUND 0.5", 0, 0, 9},  // halves to even
      {"ROUND 1.5", 0, 2, 9},
      {"ROUND 2.5", 0, 2, 9},
      {"ROUND 3.5", 0, 4, 9},
      {"ROUND -2.5", 0, -2, 10},
      {"ROUND -3.5", 0, -4, 10},
      {"ROUND 2.6", 0, 3, 9},
      {"ROUND 3e9", 7, 0, 9},
      {"ROUND 2147483647.4", 0, 2147483647, 18},
      {"ROUND 2147483647.5", 7, 0, 18},
      {"ROUND -2147483648.5", 0, -2147483648.0L, 19},
      {"ROUND -2147483648.6", 7, 0, 19},
      {"TRUNC -1.9", 0, -1, 10},
      {"TRUNC 2147483647.9", 0, 2147483647, 18},
      {"TRUNC -2147483648.9", 0, -2147483648.0L, 19},
      {"TRUNC 3e9", 7, 0, 9},
  });
}

TEST(BuiltinFunctions, LogarithmAndExponential) {
  CheckCases({
      {"LN 1", 0, 0, 4},
      {"LN 0", 7, 0, 4},
      {"LN -1", 7, 0, 5},
      {"LN EXP 2", 0, 2, 8, 4},
      {"EXP 0", 0, 1, 5},
      {"EXP 1", 0, 2.71828182845904523536028747135266250L, 5, 2},
      {"EXP 20000", 7, 0, 9},
      {"EXP -20000", 0, 0, 10},  // underflow is no fault
  });
}

TEST(BuiltinFunctions, TakeAPrefixOperandAndBindTighterThanOperators) {
  CheckCases({
      {"SIN X + 1", 0, 1, 9},
      {"SIN 0^0", 0, 1, 7},    // (SIN 0)^0
      {"INT 2.5*2", 0, 4, 9},  // (INT 2.5)*2
      {"NOT 2 = 1", 0, 0, 9},  // (NOT 2) = 1
      {"SIN SIN 0", 0, 0, 9},
      {"ABS ABS -1", 0, 1, 10},
      {"ABS -X1", 0, 2, 7},
      {"SIGNUM -X1 + 1", 0, 0, 14},
      {"SIN", 1, 0, 3},
      {"ABS (1", 3, 0, 6},
  });
}

// A component with both handlers; the function handler records each call and
// answers with `reply` (its value is 10 times the sum of the arguments).
struct Functions : ::testing::Test {
  struct Call {
    std::string name;
    std::vector<double> args;
    int error_at_entry;
  };
  Evaluator ev;
  std::vector<Call> calls;
  TExpErr reply = eeOk;
  bool set_value = true;

  Functions() {
    ev.e.OnGetFunction = [this](TExpression&, const std::string& name,
                                const std::vector<double>& args, long double& value,
                                TExpErr& error) {
      calls.push_back({name, args, static_cast<int>(error)});
      if (set_value) {
        value = 0;
        for (double a : args) value += 10 * static_cast<long double>(a);
      }
      error = reply;
    };
  }
  std::string Message() const { return Cp1251ToUtf8(ev.e.ErrorText()); }
};

TEST_F(Functions, NameAndArgumentVector) {
  CheckCases(ev, {
                     {"max(1, 2)", 0, 30, 9},
                     {"F()", 0, 0, 3},
                     {"F(X1, X1+1) + 1", 0, 51, 15},
                     {"F(F(1))", 0, 100, 7},
                     {"F(1e-400)", 0, 0, 9},
                     {"F(1.7976931348623157e308)", 0, 10 * static_cast<long double>(DBL_MAX), 25},
                 });
  ASSERT_EQ(calls.size(), 7U);
  EXPECT_EQ(calls[0].name, "MAX");
  EXPECT_EQ(calls[0].args, (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(calls[1].args, (std::vector<double>{0, 0}));  // same shape as F(0)
  EXPECT_EQ(calls[2].args, (std::vector<double>{0, 2, 3}));
  EXPECT_EQ(calls[3].args, (std::vector<double>{0, 1}));  // inner call first
  EXPECT_EQ(calls[4].args, (std::vector<double>{0, 10}));
  EXPECT_EQ(calls[5].args, (std::vector<double>{0, 0}));
  for (const Call& c : calls) {
    EXPECT_EQ(c.error_at_entry, 0);
  }
}

TEST_F(Functions, ArgumentErrors) {
  CheckCases(ev, {
                     {"F(1 2)", 1, 0, 6},  // one more token is read before stopping
                     {"F(1,$)", 1, 0, 4},
                     {"F($)", 1, 0, 2},
                     {"F(1", 1, 0, 3},
                     {"F(1e400)", 7, 0, 8},  // does not fit a double
                     {"F(1) 2", 1, 0, 6},
                     {"[f](1)", 8, 0, 3},
                     {"1+[f](1)", 5, 0, 5},
                 });
  EXPECT_EQ(calls.size(), 1U);  // only "F(1) 2" reaches the handler
}

TEST_F(Functions, HandlerCodesDecideTokenAndPosition) {
  reply = eeUnknownFunction;  // name and position back to just after the name
  CheckCases(ev, {{"2*G(1)", 12, 0, 3}});
  EXPECT_EQ(Message(), "Функция \"G\" не определена.");

  reply = eeFunctionArguments;  // name back, position after ")"
  CheckCases(ev, {{"F(1)+2", 13, 0, 4}});
  EXPECT_EQ(Message(), "Ошибка в аргументах функции \"F\".");

  reply = eeArgumentCount;  // stops on the ")"
  CheckCases(ev, {{"F(1)+2", 14, 0, 4}});
  EXPECT_EQ(Message(), "Число аргументов функции не корректно");

  reply = static_cast<TExpErr>(10);
  CheckCases(ev, {{"F(1)", 10, 0, 4}});
  EXPECT_EQ(Message(), "Некорректный индекс \"\".");  // the ")" has no text
}

TEST_F(Functions, LeftmostCallWritesStraightIntoTheResult) {
  set_value = false;
  CheckCases(ev, {{"F(1)", 0, 999.666L, 4}});
}

TEST(UserFunctionsWithoutHandler, UnknownFunction) {
  Evaluator ev;
  CheckCases(ev, {{"MAX(1, 2)", 12, 0, 4}});  // stays after the "("
  EXPECT_EQ(Cp1251ToUtf8(ev.e.ErrorText()), "Функция \"MAX\" не определена.");
}

}  // namespace
}  // namespace tq4
