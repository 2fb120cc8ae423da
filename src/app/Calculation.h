// Calculated channels: the five expressions Expr1..Expr5 of the settings'
// [Calculation] section, evaluated after an answered readout with the
// program's evaluator (TExpression) and the name rules of the window's
// interval edit: names are read upper-cased ("x1" is X1), an extended name
// in brackets is taken as written ("[X1]"), and any other name is an
// unknown variable. The variables are
//
//   X1..X8   the eight raw 32-bit counters of the readout
//   T1..T8   the 64-bit totals of the counters (tq4-monitor only, which
//            keeps them across readouts; elsewhere they are unknown)
//
// An empty expression gives no channel. An expression that fails (a syntax
// error, an unknown name, a division by zero, a result that is not a finite
// number) gives no value for that readout, and is told once, with the
// evaluator's message and the position where it stopped, for each distinct
// failure of that channel; not on every readout.
//
// Each channel may be named in the [Monitor] section:
//
//   ChannelN=Name;unit;device_class;state_class
//
// N 1..5; every part after the name may be left out or empty. The unit is
// free text ("kWh"); device_class and state_class are Home Assistant's
// (lower-case letters, digits and "_"; state_class one of measurement,
// total, total_increasing). Without the key a channel is named "Channel N".
//
// Plain value types and a class used on one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace tq4 {

class IniFile;
class TExpression;

inline constexpr std::size_t kChannelCount = 5;

// What [Monitor] ChannelN says of a channel.
struct ChannelInfo {
  std::string name;
  std::string unit;
  std::string deviceClass;
  std::string stateClass;
  bool operator==(const ChannelInfo&) const = default;
};
using ChannelInfos = std::array<ChannelInfo, kChannelCount>;

// Parses the value of a ChannelN key; false with `error` (a phrase) when a
// part is malformed.
bool ParseChannelInfo(const std::string& text, ChannelInfo& out, std::string& error);
// Channel1..Channel5 of [Monitor] in `ini`; a missing key gives the name
// "Channel N". False with `error` ("[Monitor] Channel2 ...") on a bad value.
bool ReadChannelInfos(const IniFile& ini, ChannelInfos& out, std::string& error);

// The values of one readout's channels; empty where there is no expression
// or it failed.
using ChannelValues = std::array<std::optional<double>, kChannelCount>;

// A channel value as text, as the evaluator writes numbers: 15 significant
// digits ("76.29373", "327683550.469215", "1E21").
std::string FormatChannelValue(double value);

class Calculator {
 public:
  // `expressions`: Expr1..Expr5. `withTotals`: whether T1..T8 are known.
  Calculator(const std::array<std::string, kChannelCount>& expressions, bool withTotals);
  ~Calculator();
  Calculator(const Calculator&) = delete;
  Calculator& operator=(const Calculator&) = delete;

  // Evaluates every channel for one readout; `totals` is ignored without
  // `withTotals`.
  ChannelValues Evaluate(const std::array<std::uint32_t, 8>& raw,
                         const std::array<std::uint64_t, 8>& totals);

  // The raw counters the last Evaluate read for `channel` (bit k: Xk+1).
  std::uint8_t Reads(std::size_t channel) const { return reads_[channel]; }

  bool Defined(std::size_t channel) const { return !expressions_[channel].empty(); }
  bool AnyDefined() const;
  const std::string& Expression(std::size_t channel) const { return expressions_[channel]; }

  // Told of each new failure (UTF-8): [Calculation] Expr2 "X1 / X9": at
  // character 8: <the evaluator's message>.
  std::function<void(const std::string&)> OnError;

 private:
  std::array<std::string, kChannelCount> expressions_;
  bool withTotals_;
  std::unique_ptr<TExpression> expression_;
  // The failures told so far, per channel: (error code, position).
  std::array<std::set<std::pair<int, int>>, kChannelCount> told_;
  // The readout being evaluated, for the variable handler.
  const std::array<std::uint32_t, 8>* raw_ = nullptr;
  const std::array<std::uint64_t, 8>* totals_ = nullptr;
  std::size_t channel_ = 0;  // the channel being evaluated
  std::array<std::uint8_t, kChannelCount> reads_{};
};

}  // namespace tq4
