// Shared pieces of the evaluator tests: a case table row, a comparison of
// long double values in units of the last place of the 64-bit mantissa, and
// an evaluator with a variable handler that knows a few names.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "expr/GetExpr.h"

namespace tq4::exprtest {

// One evaluation: the text, the expected error code, the value (checked only
// when the error is 0), the expected ParsedLength and how many units in the
// last place the value may be off (0: exactly).
struct Case {
  std::string text;
  int error;
  long double value;
  int parsed;
  int ulps = 0;
};

inline ::testing::AssertionResult NearUlps(long double actual, long double expected, int ulps) {
  bool ok = actual == expected;
  if (!ok && ulps > 0 && std::isfinite(expected)) {
    const long double unit =
        expected == 0 ? 0x1p-16445L : std::ldexp(1.0L, std::ilogb(expected) - 63);
    ok = std::fabs(actual - expected) <= ulps * unit;
  }
  if (ok) {
    return ::testing::AssertionSuccess();
  }
  std::ostringstream s;
  s << std::setprecision(21) << actual << " is not " << expected << " within " << ulps << " ulp";
  return ::testing::AssertionFailure() << s.str();
}

// Variables the default handler knows. Names arrive upper-cased; extended
// names arrive as written.
inline const std::map<std::string, long double>& KnownVariables() {
  static const std::map<std::string, long double> vars = {
      {"X", 0},     {"X1", 2}, {"X2", 3},  {"X3", 4},
      {"X4", 5},    {"X5", 6}, {"x 1", 7}, {"\xC0\xC1", 8},  // Cyrillic capitals A, BE
      {"X\xA8", 9},                                          // X and Cyrillic capital IO
  };
  return vars;
}

// An evaluator whose variable handler answers KnownVariables and records every
// name it is asked for.
struct Evaluator {
  TExpression e;
  std::vector<std::string> asked;

  explicit Evaluator(bool with_variables = true) {
    if (with_variables) {
      e.OnGetVariable = [this](TExpression&, const std::string& name, long double& value,
                               TExpErr& error) {
        asked.push_back(name);
        auto it = KnownVariables().find(name);
        if (it != KnownVariables().end()) {
          value = it->second;
          error = eeOk;
        }
      };
    }
  }

  void Run(const std::string& text) {
    e.SetExpression(text);
    e.Calculate();
  }
};

// Evaluates each case on `ev` and checks error code, ParsedLength and value.
inline void CheckCases(Evaluator& ev, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("expression: " + c.text);
    ev.Run(c.text);
    EXPECT_EQ(static_cast<int>(ev.e.ErrorCode()), c.error);
    EXPECT_EQ(ev.e.ParsedLength(), c.parsed);
    if (c.error == 0) {
      EXPECT_TRUE(NearUlps(ev.e.Value(), c.value, c.ulps));
    }
  }
}

inline void CheckCases(const std::vector<Case>& cases) {
  Evaluator ev;
  CheckCases(ev, cases);
}

}  // namespace tq4::exprtest
