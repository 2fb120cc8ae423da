// Speed of the frame codec: the decoder on a long stream of valid frames (each
// fed as one received burst and then taken, as the exchange does), and the
// encoder.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "codec/PR_ASCII.h"

namespace {

std::string Payload(std::size_t n, unsigned seed) {
  std::string p(n, '\0');
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<char>((seed + i * 131) & 0xFF);
  return p;
}

// Argument: payload bytes per frame (39 is the readout reply, 256 the most).
void BM_PutData(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> frames;
  std::size_t bytes = 0;
  for (unsigned k = 0; bytes < (1U << 20); ++k) {
    frames.push_back(tq4::EncodeFrame(Payload(n, k)));
    bytes += frames.back().size();
  }
  tq4::TProtocol_Ascii decoder;
  std::size_t taken = 0;
  for (auto _ : state) {
    for (const std::string& f : frames) {
      decoder.PutData(f);
      taken += decoder.GetFrame().size();
    }
  }
  if (taken != n * frames.size() * static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("a frame was lost");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_PutData)->Arg(39)->Arg(256);

// The same stream as one text per 64 KiB burst: the decoder takes one frame
// and drops the rest until it is taken, so this measures the per-character
// path with the lock taken once per burst.
void BM_PutDataNoise(benchmark::State& state) {
  std::string text;
  while (text.size() < (1U << 16)) text += "xx/0102FFFE80" + std::string(1, '\r');
  tq4::TProtocol_Ascii decoder;
  for (auto _ : state) {
    decoder.PutData(text);
    benchmark::DoNotOptimize(decoder.State());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_PutDataNoise);

void BM_EncodeFrame(benchmark::State& state) {
  const std::string payload = Payload(static_cast<std::size_t>(state.range(0)), 7);
  for (auto _ : state) benchmark::DoNotOptimize(tq4::EncodeFrame(payload));
  state.SetBytesProcessed(static_cast<std::int64_t>(payload.size()) * state.iterations());
}
BENCHMARK(BM_EncodeFrame)->Arg(3)->Arg(39)->Arg(256);

}  // namespace
