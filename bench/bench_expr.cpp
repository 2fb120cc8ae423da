// Speed of one-shot evaluation: the text is assigned and calculated each time,
// as the interval edit does while the user types. The same texts go through
// muparser (parsed anew each time) in the same run for comparison; muparser
// spells the functions in lower case and SQR as sqrt, and learns 0x literals
// from a value recogniser.
#include <benchmark/benchmark.h>
#include <muParser.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "expr/GetExpr.h"

namespace {

struct Text {
  const char* ours;
  const char* muparser;
};

// The interval expression of the program, a plain number, operators, the
// functions, and a 200-character expression.
const Text kTexts[] = {
    {"(X1 * 5000) /0xFFFF", "(X1 * 5000) /0xFFFF"},
    {"2.0 ", "2.0 "},
    {"1+2*3-4/5", "1+2*3-4/5"},
    {"SIN(0.5)*COS(0.25)+SQR(16)", "sin(0.5)*cos(0.25)+sqrt(16)"},
    {"(X1 * 5000) / 0xFFFF + 1.5*X1 - (2.25 - X1) * 3.125 / (4 + X1) + 0.75*(X1 - 1) / "
     "(X1 + 2.5) - 6.5 * (X1 + 0.125) / (7 - X1 / 3) + (X1 * X1 - 4) / (X1 + 10) * 1.25 - "
     "8 / (X1 + 16) + 2.5 * X1 / (1 + X1)",
     "(X1 * 5000) / 0xFFFF + 1.5*X1 - (2.25 - X1) * 3.125 / (4 + X1) + 0.75*(X1 - 1) / "
     "(X1 + 2.5) - 6.5 * (X1 + 0.125) / (7 - X1 / 3) + (X1 * X1 - 4) / (X1 + 10) * 1.25 - "
     "8 / (X1 + 16) + 2.5 * X1 / (1 + X1)"},
};

constexpr long double kX1 = 1000;

void BM_TExpression(benchmark::State& state, int index) {
  const std::string text = kTexts[index].ours;
  tq4::TExpression e;
  e.OnGetVariable = [](tq4::TExpression&, const std::string& name, long double& value,
                       tq4::TExpErr& error) {
    if (std::string_view(name) == "X1") {
      value = kX1;
      error = tq4::eeOk;
    }
  };
  e.SetExpression(text);
  e.Calculate();
  if (e.ErrorCode() != tq4::eeOk) {
    state.SkipWithError("the text does not evaluate");
    return;
  }
  for (auto _ : state) {
    e.SetExpression(text);
    e.Calculate();
    benchmark::DoNotOptimize(e.Value());
  }
}

// Recognises 0x hexadecimal literals for muparser.
int HexValue(const char* text, int* pos, double* value) {
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return 0;
  }
  char* end = nullptr;
  const unsigned long v = std::strtoul(text + 2, &end, 16);
  if (end == text + 2) {
    return 0;
  }
  *pos += static_cast<int>(end - text);
  *value = static_cast<double>(v);
  return 1;
}

void BM_muParser(benchmark::State& state, int index) {
  const std::string text = kTexts[index].muparser;
  double x1 = static_cast<double>(kX1);
  mu::Parser parser;
  try {
    parser.DefineVar("X1", &x1);
    parser.AddValIdent(HexValue);
    parser.SetExpr(text);
    parser.Eval();
  } catch (const mu::Parser::exception_type& e) {
    state.SkipWithError(e.GetMsg().c_str());
    return;
  }
  for (auto _ : state) {
    parser.SetExpr(text);  // parsed again by the next Eval
    benchmark::DoNotOptimize(parser.Eval());
  }
}

BENCHMARK_CAPTURE(BM_TExpression, interval, 0);
BENCHMARK_CAPTURE(BM_TExpression, number, 1);
BENCHMARK_CAPTURE(BM_TExpression, operators, 2);
BENCHMARK_CAPTURE(BM_TExpression, functions, 3);
BENCHMARK_CAPTURE(BM_TExpression, long200, 4);
BENCHMARK_CAPTURE(BM_muParser, interval, 0);
BENCHMARK_CAPTURE(BM_muParser, number, 1);
BENCHMARK_CAPTURE(BM_muParser, operators, 2);
BENCHMARK_CAPTURE(BM_muParser, functions, 3);
BENCHMARK_CAPTURE(BM_muParser, long200, 4);

}  // namespace
