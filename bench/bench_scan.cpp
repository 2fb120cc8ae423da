// Speed of the number scanner on the literal forms it meets in expressions and
// in the settings file.
#include <benchmark/benchmark.h>

#include "expr/GetExpr.h"

namespace {

void BM_ScanNumber(benchmark::State& state, const char* text) {
  for (auto _ : state) {
    const char* end = nullptr;
    long double value = 0;
    benchmark::DoNotOptimize(tq4::ScanNumber(text, end, value));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK_CAPTURE(BM_ScanNumber, integer, "4800");
BENCHMARK_CAPTURE(BM_ScanNumber, hex, "0xFFFF");
BENCHMARK_CAPTURE(BM_ScanNumber, fraction, "123.456");
BENCHMARK_CAPTURE(BM_ScanNumber, exponent, "-12.5e2");
BENCHMARK_CAPTURE(BM_ScanNumber, big_exponent, "1e1234");
BENCHMARK_CAPTURE(BM_ScanNumber, refused, "12abc");

}  // namespace
