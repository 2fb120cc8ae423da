// The rates of tq4-read's --rates.
#include "read/Rates.h"

namespace tq4::read {

namespace {
// Counts per second with three decimals: a rate of a counter read at most a
// few times a second needs no more.
std::string Format(const std::optional<double>& rate) {
  return rate ? FormatFixed(*rate, 3) : std::string();
}
}  // namespace

Rates::Values Rates::Take(const TReadout& r, double seconds) {
  Values values;
  for (std::size_t k = 0; k < tracks_.size(); ++k) {
    const CounterReadout c = r.outcome == TReadout::Ok ? tracks_[k].Read(r.counters[k], seconds)
                                                       : tracks_[k].Miss(seconds);
    values[k] = c.rate;
  }
  return values;
}

std::string Rates::CsvHeader() {
  std::string h;
  for (int k = 1; k <= 8; ++k) {
    h += ",rate" + std::to_string(k);
  }
  return h;
}

std::string Rates::CsvFields(const Values& values) {
  std::string fields;
  for (const std::optional<double>& v : values) {
    fields += "," + Format(v);
  }
  return fields;
}

std::string Rates::ReportLine(const Values& values) {
  std::string line = "Rates:";
  for (const std::optional<double>& v : values) {
    line += " " + (v ? Format(v) : std::string("-"));
  }
  return line + " /s";
}

}  // namespace tq4::read
