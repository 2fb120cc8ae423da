// The Counters window's readouts from the main window.
#include "ui/CountersFeed.h"

#include <array>
#include <chrono>
#include <string>

#include "app/Calculation.h"
#include "app/IniFile.h"
#include "app/rcfile.h"

namespace tq4 {

namespace {

// The names and units of Expr1..Expr5 from [Monitor] ChannelN=Name;unit;...,
// and the calculator of [Calculation] Expr1..Expr5.
std::unique_ptr<Calculator> ReadChannels(CountersModel& model) {
  // The outcome of the read is dropped on purpose: the text then goes to the parser as it stands,
  // and the calculator below is built from AppConfig either way.
  std::string text;
  (void)ReadWholeFile(SettingsPath, text);
  ChannelInfos infos;
  std::string error;
  // When this returns false, the channels keep the default names the model gave them, Expr1 to
  // Expr5, and have no unit set here.
  if (ReadChannelInfos(IniFile(text), infos, error)) {
    for (std::size_t j = 0; j < kChannelSeries; ++j) {
      model.SetInfo(kCounterSeries + j, {infos[j].name, infos[j].unit});
    }
  }
  auto calculator = std::make_unique<Calculator>(
      std::array<std::string, kChannelCount>{AppConfig.Expr1, AppConfig.Expr2, AppConfig.Expr3,
                                             AppConfig.Expr4, AppConfig.Expr5},
      false);
  calculator->OnError = [](const std::string&) {};  // the row shows "-"
  return calculator;
}

}  // namespace

CountersFeed::CountersFeed() = default;
CountersFeed::~CountersFeed() = default;

void CountersFeed::Prepare() {
  // The pointer doubles as the mark that the settings were read, so a later call costs nothing and
  // leaves names and expressions as they are.
  if (!calculator) {
    calculator = ReadChannels(model);
  }
}

void CountersFeed::Take(const TReadout& r) {
  Prepare();
  CountersReadout in;
  // Steady time keeps the intervals that rates are divided by free of wall clock changes; the wall
  // time below is what the export prints.
  in.time =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  in.wall = {r.started, r.startedUtcOffset};
  // A failed readout is still passed on, with counters and channels unset, so that the model
  // records a gap at this time.
  if (r.outcome == TReadout::Ok) {
    in.counters = r.counters;
    const ChannelValues values = calculator->Evaluate(r.counters, {});
    for (std::size_t j = 0; j < kChannelSeries; ++j) {
      in.channels[j] = values[j];
      // The model tests this as a bit mask, bit k for counter k, to learn whether a wrap or reset
      // touches this channel.
      in.reads[j] = calculator->Reads(j);
    }
  }
  model.Take(in);
}

}  // namespace tq4
