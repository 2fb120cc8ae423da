// tq4-read's --rates: the counts per second of each counter between a readout
// and the answered one before it, wrap- and reset-aware (CounterTrack).
#pragma once

#include <array>
#include <optional>
#include <string>

#include "counter/CounterTrack.h"
#include "link/DeviceCommands.h"

namespace tq4::read {

class Rates {
 public:
  using Values = std::array<std::optional<double>, 8>;

  // Takes readout `r`, started at `seconds` on a steady clock; returns the
  // rate of each counter: none on the first answered readout, on one after a
  // failed readout, on a reset and on a jump that waits for the next readout.
  Values Take(const TReadout& r, double seconds);

  static std::string CsvHeader();
  // The fields ",rate1..,rate8"; empty where there is no rate.
  static std::string CsvFields(const Values& values);
  // "Rates: 1000.000 2000.000 - ... /s", "-" where there is no rate.
  static std::string ReportLine(const Values& values);

 private:
  std::array<CounterTrack, 8> tracks_;
};

}  // namespace tq4::read
