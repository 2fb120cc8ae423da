// Evaluation of texts through TExpression: precedence and associativity, each
// binary operator, numbers and words as the scanner reads them, end marks,
// errors with the position where scanning stopped, extended names, variables
// and the nesting bound.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ExprTestSupport.h"
#include "expr/GetExpr.h"

namespace tq4 {
namespace {

using exprtest::CheckCases;
using exprtest::Evaluator;

TEST(Grammar, PrecedenceAndAssociativity) {
  CheckCases({
      {"1+2*3", 0, 7, 5},
      {"(1+2)*3", 0, 9, 7},
      {"10-4-3", 0, 3, 6},
      {"64/4/2", 0, 8, 6},
      {"7 DIV 2*3", 0, 9, 9},
      {"2^3^2", 0, 512, 5, 4},  // right-associative
      {"2*3^2", 0, 18, 5, 4},
      {"-2^2", 0, 4, 4, 4},  // a sign binds tighter than "^"
      {"-(2)^2", 0, 4, 6, 4},
      {"2^-2", 0, 0.25L, 4, 4},
      {"1 - -1", 0, 2, 6},
      {"+5", 0, 5, 2},
      // Comparisons, shifts and bitwise operators share one level below "+".
      {"1 + 2 BITAND 2", 0, 2, 14},
      {"2 SHL 2 + 1", 0, 16, 11},
      {"1 < 2 = 1", 0, 1, 9},
      {"1 < 2 AND 3 > 2", 0, 1, 15},
      {"0 AND 1 OR 1", 0, 1, 12},
      {"1 OR 1 AND 0", 0, 1, 12},  // AND binds tighter: 1 OR (1 AND 0)
      {"1 XOR 1 AND 0", 0, 1, 13},
      {"1 OR 0 XOR 1", 0, 0, 12},
      // A sign takes a primary only.
      {"--1", 1, 0, 2},
      {"-+1", 1, 0, 2},
      {"-SIN 1", 1, 0, 4},
      {"-(COS 0)", 0, -1, 8},
      {"0-COS 0", 0, -1, 7},
  });
}

TEST(Grammar, ArithmeticAndIntegerDivision) {
  CheckCases({
      {"7 DIV 2", 0, 3, 7},
      {"-7 DIV 2", 0, -3, 8},
      {"7.9 DIV 2.5", 0, 3, 11},  // both operands truncated first
      {"5 DIV 0.5", 7, 0, 9},     // the divisor truncates to 0: a fault, not 6
      {"5 DIV 0", 6, 0, 7},
      {"-7 MOD 2", 0, -1, 8},
      {"5.5 % 2", 0, 1.5L, 7},
      {"5 MOD 0", 6, 0, 7},
      {"5/0", 6, 0, 3},
      {"1/0*2", 6, 0, 5},  // the next operator of the level is read, then its operand
      {"1/0+2", 6, 0, 4},
      {"1e4000*1e4000", 7, 0, 13},
      {"1e-4000*1e-4000", 0, 0, 15},  // underflow is no fault
      {"1e4000/1e-4000", 7, 0, 14},
      {"1e4932+1e4932", 7, 0, 13},
      {"-1e4932-1e4932", 7, 0, 14},
      {"1e4000 MOD 1e-4000", 7, 0, 18},
  });
}

TEST(Grammar, ComparisonAndLogicalOperators) {
  CheckCases({
      {"1 = 1", 0, 1, 5},
      {"1 <> 1", 0, 0, 6},
      {"1 < 2", 0, 1, 5},
      {"1 > 2", 0, 0, 5},
      {"2 <= 2", 0, 1, 6},
      {"2 >= 3", 0, 0, 6},
      {"1 <>= 2", 0, 1, 7},  // "<", ">", "=" read on: less-or-equal
      {"3 <>= 2", 0, 0, 7},
      {"3 <<= 2", 0, 0, 7},  // also less-or-equal, not a shift
      {"8 >=> 1", 0, 4, 7},  // ">=" then ">" makes a right shift
      {"2 AND 3", 0, 1, 7},
      {"0 OR 0", 0, 0, 6},
      {"1 XOR 1", 0, 0, 7},
      {"0 XOR 2", 0, 1, 7},
  });
}

TEST(Grammar, BitwiseOperatorsOn32BitIntegers) {
  CheckCases({
      {"6 & 3", 0, 2, 5},
      {"6 | 3", 0, 7, 5},
      {"6 BITAND 3", 0, 2, 10},
      {"6 BITOR 3", 0, 7, 9},
      {"6 BITXOR 3", 0, 5, 10},
      {"1 << 4", 0, 16, 6},
      {"256 >> 4", 0, 16, 8},
      {"1 SHL 33", 0, 2, 8},  // only the low five bits of the count
      {"1 SHL 31", 0, -2147483648.0L, 8},
      {"-1 SHR 1", 0, 2147483647, 8},  // logical shift
      {"-1 SHR 0", 0, -1, 8},
      {"-1 & 255", 0, 255, 8},
      {"2147483647.9 | 0", 0, 2147483647, 16},
      {"-2147483648.9 | 0", 0, -2147483648.0L, 17},
      {"3e9 BITAND 1", 7, 0, 12},
      {"2147483648 | 0", 7, 0, 14},
      {"1 | 2147483648", 7, 0, 14},
  });
}

TEST(Grammar, PowerRule) {
  CheckCases({
      {"0^0", 0, 1, 3},
      {"0^-1", 0, 0, 4},
      {"5^1", 0, 5, 3},
      {"(-5)^1", 0, -5, 6},    // x^1 is x, sign included
      {"(-2)^3", 0, 8, 6, 4},  // otherwise the sign of the base is dropped
      {"(-4)^0.5", 0, 2, 8, 4},
      {"2^0.5", 0, std::sqrt(2.0L), 5, 4},
      {"10^5000", 7, 0, 7},
      {"10^-5000", 0, 0, 8},
  });
}

TEST(Grammar, NumbersAndConstant) {
  CheckCases({
      {"0", 0, 0, 1},
      {"0x1F", 0, 31, 4},
      {"123456789012345678", 0, 123456789012345678.0L, 18},
      {"1234567890123456789", 0, 1234567890123456789.0L, 19},
      {"0xFFFFFFFFFFFFFFF", 0, 1152921504606846975.0L, 17},
      {"0xFFFFFFFFFFFFFFFF", 0, 18446744073709551615.0L, 18},
      {"5e3", 0, 5000, 3},
      {"1#", 1, 0, 1},  // "#" may follow a number but is no token
      {"0XfF", 0, 255, 4},
      {".5", 0, 0.5L, 2},
      {"007", 0, 7, 3},
      {"0.1", 0, 0.1L, 3},
      {"1e-9999", 0, 0, 7},
      {"1.5.2", 1, 0, 5},  // 1.5, then .2 is left over
      {"5.", 2, 0, 0},
      {"1+5.", 2, 0, 2},
      {"0x", 2, 0, 0},
      {"1e", 2, 0, 0},
      {"12abc", 2, 0, 0},
      {"1e9999", 2, 0, 0},
      {"0x1G", 1, 0, 4},  // 1, then the name G left over
      {"pi", 0, 3.14159265359L, 2},
      {"Pi", 0, 3.14159265359L, 2},
      {"PI", 0, 3.14159265359L, 2},
      {"2*PI", 0, 6.28318530718L, 4},
      {"PIE", 11, 0, 3},
  });
  Evaluator ev;
  ev.Run("PI");
  EXPECT_GT(std::fabs(ev.e.Value() - 3.14159265358979323846L), 2e-13L);  // not pi itself
}

TEST(Grammar, EndMarksAndErrorPositions) {
  CheckCases({
      {"1+2;3", 0, 3, 3},
      {"1+2:x", 0, 3, 3},
      {"1+2 // sum", 0, 3, 4},
      {"1+2 \r\n5", 0, 3, 4},
      {"(1+2)\r", 0, 3, 5},
      {"1+2\r", 2, 0, 2},  // CR may not follow a number directly
      {std::string("1+2\0+3", 6), 0, 3, 3},
      {"1/2", 0, 0.5L, 3},
      {"\t 1", 0, 1, 3},
      {"1 2", 1, 0, 3},
      {"(1", 3, 0, 2},
      {"(1,2)", 3, 0, 3},
      {"1+)", 1, 0, 3},
      {"()", 1, 0, 2},
      {"(1))", 1, 0, 4},
      {"2+", 1, 0, 2},
      {"1+$", 1, 0, 2},
      {"1 $", 1, 0, 2},
      {"X1 $", 1, 0, 3},
      {"(X1 5.)", 3, 0, 4},  // the bad number after a known name counts as no ")"
      {"1 ! 2", 1, 0, 2},
      {"1 ~ 2", 1, 0, 2},
      {"1+\n2", 1, 0, 2},
      {"(1+2)\n", 1, 0, 5},
      {"1+2\n", 2, 0, 2},
      {"1 + 2 # x", 1, 0, 6},
      {"DIV", 1, 0, 3},
      {"SIN(1,2)", 3, 0, 6},
      // No valid first token.
      {"   ", 8, 0, 3},
      {"// note", 8, 0, 0},
      {";1", 8, 0, 0},
      {"$", 8, 0, 0},
      {"~1", 8, 0, 0},
      {"\\", 8, 0, 0},
  });
}

TEST(Grammar, WordsAreUpperCasedInCodePage1251) {
  Evaluator ev;
  CheckCases(ev, {
                     {"sin 0 + Cos 0", 0, 1, 13},
                     {"\xE0\xE1", 0, 8, 2},  // Cyrillic small a, be
                     {"x\xB8", 0, 9, 2},     // Cyrillic small io
                     {"X1\t+1", 11, 0, 3},   // a tab belongs to the word
                 });
  EXPECT_EQ(ev.asked.back(), "X1\t");

  // The other Cyrillic letters of the code page, inside a word: dje, gje, lje,
  // nje, kje, tshe, dzhe, short u, i, ghe with upturn, io, ukrainian ie, je,
  // dze, yi; then bytes that have no case stay as they are.
  ev.asked.clear();
  CheckCases(ev, {{"q\x90\x83\x9A\x9C\x9D\x9E\x9F\xA2\xB3\xB4\xB8\xBA\xBC\xBE\xBF", 11, 0, 16},
                  {"\xFF\xB5\x80$#@_9", 11, 0, 8}});
  EXPECT_EQ(ev.asked, (std::vector<std::string>{
                          "Q\x80\x81\x8A\x8C\x8D\x8E\x8F\xA1\xB2\xA5\xA8\xAA\xA3\xBD\xAF",
                          "\xDF\xB5\x80$#@_9"}));
}

TEST(Grammar, ExtendedNames) {
  Evaluator ev;
  CheckCases(ev, {
                     {"[x 1]", 0, 7, 5},
                     {"[x 1] + 1", 0, 8, 9},
                     {"[X1]", 0, 2, 4},
                     {"[]", 8, 0, 2},
                     {"1+[]", 4, 0, 4},
                     {"[f](1)", 8, 0, 3},
                     {"1+[f](1)", 5, 0, 5},
                     {"1+[f] \t(1)", 5, 0, 5},
                     {"1+[abc", 4, 0, 6},     // never past the end of the text
                     {"1+[ab\rc]", 4, 0, 6},  // a byte below 20 ends the name
                     {"[a\x15"
                      "b]+1",
                      11, 0, 5},  // 21 does not
                 });
  EXPECT_EQ(ev.asked.back(),
            "a\x15"
            "b");

  ev.e.SetExtendedNames(false);
  CheckCases(ev, {
                     {"1+[a]", 1, 0, 2},
                     {"[a]", 8, 0, 0},
                 });
}

TEST(Variables, AskedEveryTimeLeftToRightWithoutShortCut) {
  Evaluator ev;
  CheckCases(ev, {{"x1 + X1", 0, 4, 7}});
  EXPECT_EQ(ev.asked, (std::vector<std::string>{"X1", "X1"}));
  ev.asked.clear();
  CheckCases(ev, {{"X2 - X1 * X3 + 0 AND X4", 0, 1, 23}});
  EXPECT_EQ(ev.asked, (std::vector<std::string>{"X2", "X1", "X3", "X4"}));
  ev.asked.clear();
  CheckCases(ev, {{"Y1 + X1", 11, 0, 2}});  // the first error stops everything
  EXPECT_EQ(ev.asked, (std::vector<std::string>{"Y1"}));
}

TEST(Variables, LeftmostOperandWritesStraightIntoTheResult) {
  // A handler that reports success but leaves the value alone, and records the
  // value the slot held when it was called.
  std::vector<long double> seen;
  TExpression e;
  e.OnGetVariable = [&seen](TExpression&, const std::string&, long double& value, TExpErr& error) {
    seen.push_back(value);
    error = eeOk;
  };
  for (const char* text : {"X1", "(X1)", "((X1))"}) {
    SCOPED_TRACE(text);
    e.SetExpression(text);
    e.Calculate();
    EXPECT_EQ(e.ErrorCode(), eeOk);
    EXPECT_EQ(e.Value(), 999.666L);
  }
  e.SetExpression("-X1");
  e.Calculate();
  EXPECT_EQ(e.Value(), -999.666L);
  EXPECT_EQ(seen, (std::vector<long double>(4, 999.666L)));
}

TEST(Variables, UnknownNameAndWherePositionStops) {
  Evaluator with;
  CheckCases(with, {
                       {"Y1", 11, 0, 2},
                       {"Y1 + 1", 11, 0, 2},  // back to just after the name
                       {"1+Y1", 11, 0, 4},
                   });
  EXPECT_EQ(with.e.ErrorText().find("\"Y1\""), 11U);

  Evaluator without(false);
  CheckCases(without, {
                          {"Y1", 11, 0, 2},
                          {"Y1 + 1", 11, 0, 4},  // stays after the token that followed
                          {"2*X1", 11, 0, 4},
                      });
  EXPECT_EQ(without.e.ErrorText().find("\"X1\""), 11U);
}

TEST(Variables, HandlerCodeOtherThanSuccessStopsTheEvaluation) {
  std::vector<std::string> asked;
  TExpression e;
  e.OnGetVariable = [&asked](TExpression&, const std::string& name, long double& value,
                             TExpErr& error) {
    asked.push_back(name);
    if (name == "E") {
      error = static_cast<TExpErr>(9);
    } else {
      value = 1;
      error = eeOk;
    }
  };
  e.SetExpression("X + E + X");
  e.Calculate();
  EXPECT_EQ(e.ErrorCode(), eeTypeMismatch);
  EXPECT_EQ(e.ParsedLength(), 7);
  EXPECT_EQ(asked, (std::vector<std::string>{"X", "E"}));
}

// Nesting of brackets, function words, "^" and user-function calls is bounded
// so that hostile input gives an error instead of exhausting the stack.
TEST(NestingBound, AtTheBoundEvaluatesBeyondItFailsWithOverflow) {
  const int n = TExpression::MaxNesting;
  auto repeat = [](const std::string& s, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += s;
    return out;
  };
  Evaluator ev;
  CheckCases(ev, {
                     {repeat("(", n) + "1" + repeat(")", n), 0, 1, 2 * n + 1},
                     {repeat("(", n + 1) + "1" + repeat(")", n + 1), 7, 0, n + 1},
                     {repeat("ABS ", n) + "-1", 0, 1, 4 * n + 2},
                     {repeat("ABS ", n + 1) + "-1", 7, 0, 4 * n + 3},
                     {repeat("1^", n) + "1", 0, 1, 2 * n + 1},
                     {repeat("1^", n + 1) + "1", 7, 0, 2 * n + 2},
                     {repeat("(", 200000), 7, 0, n + 1},
                     {repeat("-(", 200000), 7, 0, 2 * n + 2},
                     {repeat("SIN ", 200000) + "0", 7, 0, 4 * n + 3},
                     {repeat("2^", 200000) + "2", 7, 0, 2 * n + 2},
                 });

  TExpression e;
  e.OnGetFunction = [](TExpression&, const std::string&, const std::vector<double>& args,
                       long double& value, TExpErr& error) {
    value = args[1];
    error = eeOk;
  };
  e.SetExpression(repeat("F(", 200000));
  e.Calculate();
  EXPECT_EQ(e.ErrorCode(), eeOverflow);
  EXPECT_EQ(e.ParsedLength(), 2 * n + 2);
}

}  // namespace
}  // namespace tq4
