// Speed of the settings file with many sections: a load and a save of the
// settings (12 reads and 12 writes) must take time in proportion to the file.
// Argument: number of extra sections ahead of the program's own four, which
// sit at the end so that every lookup has to get past the others.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/IniFile.h"
#include "app/rcfile.h"

namespace {

std::string ManySections(long count) {
  std::string text;
  for (long i = 0; i < count; ++i) {
    text += "[Section" + std::to_string(i) + "]\nKey=value " + std::to_string(i) + "\n";
  }
  // The program's sections, each missing one key so the save also inserts.
  text +=
      "[LINK]\nComPort=COM3\nBaudRate=9600\nAdapterAddr=0x05\n"
      "[Calculation]\nExpr1=X1\nExpr2=X2\nExpr3=X3\nExpr4=X4\n"
      "[LOG]\nLogFile=data.log\n"
      "[Request]\n";
  return text;
}

// The ini editor alone, in memory: parse, the load's reads, the save's
// writes and the text written back.
void BM_IniLoadSave(benchmark::State& state) {
  const std::string text = ManySections(state.range(0));
  const char* const keys[][2] = {
      {"LINK", "ComPort"},      {"LINK", "BaudRate"},     {"LINK", "AdapterAddr"},
      {"LINK", "ComputerAddr"}, {"Calculation", "Expr1"}, {"Calculation", "Expr2"},
      {"Calculation", "Expr3"}, {"Calculation", "Expr4"}, {"Calculation", "Expr5"},
      {"LOG", "LogFile"},       {"LOG", "EnableLog"},     {"Request", "Interval"}};
  for (auto _ : state) {
    const tq4::IniFile loaded(text);
    std::string value;
    for (const auto& k : keys) benchmark::DoNotOptimize(loaded.Read(k[0], k[1], value));
    tq4::IniFile saved(text);
    for (const auto& k : keys) saved.Write(k[0], k[1], "1");
    benchmark::DoNotOptimize(saved.Text());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_IniLoadSave)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN);

// LoadSettings and SaveSettings on a file, as the window does at start. The
// file lives in memory where there is a tmpfs, so the save's flush to disk
// does not swamp the measurement.
void BM_SettingsLoadSave(benchmark::State& state) {
  char shm[] = "/dev/shm/tq4_bench_ini_XXXXXX";
  char tmp[] = "/tmp/tq4_bench_ini_XXXXXX";
  char* dir = ::mkdtemp(::access("/dev/shm", W_OK) == 0 ? shm : tmp);
  if (dir == nullptr) {
    state.SkipWithError("no scratch directory");
    return;
  }
  tq4::SettingsPath = std::string(dir) + "/tq4_cfg.ini";
  const std::string text = ManySections(state.range(0));
  std::ofstream(tq4::SettingsPath, std::ios::binary) << text;
  for (auto _ : state) {
    tq4::LoadSettings();
    tq4::SaveSettings();
  }
  std::filesystem::remove_all(dir);
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SettingsLoadSave)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
