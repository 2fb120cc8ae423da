// The calculated channels: evaluation with TExpression and the channel keys.
#include "app/Calculation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "app/IniFile.h"
#include "expr/GetExpr.h"
#include "platform/Cp1251.h"

namespace tq4 {

namespace {

bool IsClassName(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

bool ParseChannelInfo(const std::string& text, ChannelInfo& out, std::string& error) {
  std::array<std::string, 4> parts;
  std::string_view rest = text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t semi = rest.find(';');
    parts[i] = std::string(TrimBlanks(rest.substr(0, semi)));
    if (semi == std::string_view::npos) {
      rest = {};
      break;
    }
    rest.remove_prefix(semi + 1);
    if (i + 1 == parts.size() && !TrimBlanks(rest).empty()) {
      error = "has more than four parts (Name;unit;device_class;state_class)";
      return false;
    }
  }
  ChannelInfo c{parts[0], parts[1], parts[2], parts[3]};
  if (c.name.empty()) {
    error = "needs a name: Name;unit;device_class;state_class";
    return false;
  }
  if (HasControl(c.name) || HasControl(c.unit)) {
    error = "has a control character";
    return false;
  }
  if (!IsClassName(c.deviceClass)) {
    error = "has a device_class other than lower-case letters, digits and _";
    return false;
  }
  if (!c.stateClass.empty() && c.stateClass != "measurement" && c.stateClass != "total" &&
      c.stateClass != "total_increasing") {
    error = "has a state_class other than measurement, total or total_increasing";
    return false;
  }
  out = c;
  return true;
}

bool ReadChannelInfos(const IniFile& ini, ChannelInfos& out, std::string& error) {
  ChannelInfos infos;
  for (std::size_t k = 0; k < kChannelCount; ++k) {
    const std::string key = "Channel" + std::to_string(k + 1);
    std::string v;
    infos[k].name = "Channel " + std::to_string(k + 1);
    if (!ini.Read("Monitor", key, v) || TrimBlanks(v).empty()) {
      continue;
    }
    std::string why;
    if (!ParseChannelInfo(v, infos[k], why)) {
      error = "[Monitor] " + key + " " + why;
      return false;
    }
  }
  out = infos;
  return true;
}

std::string FormatChannelValue(double value) {
  return FormatGeneral(static_cast<long double>(value));
}

Calculator::Calculator(const std::array<std::string, kChannelCount>& expressions, bool withTotals)
    : withTotals_(withTotals), expression_(std::make_unique<TExpression>()) {
  for (std::size_t k = 0; k < kChannelCount; ++k) {
    expressions_[k] = std::string(TrimBlanks(expressions[k]));
  }
  // The window's rule: a name is one of the readout's variables, exactly as
  // the scanner gives it, or unknown.
  expression_->OnGetVariable = [this](TExpression& /*e*/, const std::string& name,
                                      long double& value, TExpErr& code) {
    code = eeOk;
    if (name.size() == 2 && name[1] >= '1' && name[1] <= '8') {
      const auto i = static_cast<std::size_t>(name[1] - '1');
      if (name[0] == 'X' && raw_ != nullptr) {
        value = static_cast<long double>((*raw_)[i]);
        reads_[channel_] = static_cast<std::uint8_t>(reads_[channel_] | (1U << i));
        return;
      }
      if (name[0] == 'T' && withTotals_ && totals_ != nullptr) {
        value = static_cast<long double>((*totals_)[i]);
        return;
      }
    }
    code = eeUnknownVariable;
  };
}

Calculator::~Calculator() = default;

bool Calculator::AnyDefined() const {
  return std::any_of(expressions_.begin(), expressions_.end(),
                     [](const std::string& e) { return !e.empty(); });
}

ChannelValues Calculator::Evaluate(const std::array<std::uint32_t, 8>& raw,
                                   const std::array<std::uint64_t, 8>& totals) {
  ChannelValues values;
  raw_ = &raw;
  totals_ = &totals;
  for (std::size_t k = 0; k < kChannelCount; ++k) {
    reads_[k] = 0;
    channel_ = k;
    if (expressions_[k].empty()) {
      continue;
    }
    expression_->SetExpression(expressions_[k]);
    expression_->Calculate();
    const TExpErr code = expression_->ErrorCode();
    const double value = static_cast<double>(expression_->Value());
    if (code == eeOk && std::isfinite(value)) {
      values[k] = value;
      continue;
    }
    const int position = expression_->ParsedLength();
    // A code past the evaluator's own stands for a result that is not a number.
    const int told = code == eeOk ? 256 : static_cast<int>(code);
    if (!told_[k].insert({told, position}).second || !OnError) {
      continue;
    }
    const std::string why = code == eeOk ? std::string("the result is not a finite number")
                                         : Cp1251ToUtf8(expression_->ErrorText());
    OnError("[Calculation] Expr" + std::to_string(k + 1) + " \"" + Cp1251ToUtf8(expressions_[k]) +
            "\": at position " + std::to_string(position) + ": " + why);
  }
  raw_ = nullptr;
  totals_ = nullptr;
  return values;
}

}  // namespace tq4
