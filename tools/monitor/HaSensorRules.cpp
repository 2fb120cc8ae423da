// The sensor rules of Home Assistant, read from the compiled-in table.
#include "monitor/HaSensorRules.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

namespace tq4::monitor {

namespace {

constexpr const char* kTable =
#include "HaSensorRules.inc"
    ;

struct ClassRule {
  std::vector<std::string> units;  // "(none)": no unit; "*": any
  std::vector<std::string> stateClasses;
};

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    out.push_back(item);
  }
  return out;
}

const std::map<std::string, ClassRule>& Rules() {
  static const std::map<std::string, ClassRule> rules = [] {
    std::map<std::string, ClassRule> out;
    std::istringstream in(kTable);
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') {
        continue;
      }
      const std::size_t a = line.find('|');
      const std::size_t b = line.find('|', a + 1);
      out[line.substr(0, a)] = {SplitList(line.substr(a + 1, b - a - 1)),
                                SplitList(line.substr(b + 1))};
    }
    return out;
  }();
  return rules;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string Joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& item : list) {
    out += (out.empty() ? "" : ", ") + (item == "(none)" ? std::string("no unit") : item);
  }
  return out;
}

// The micro sign U+00B5 as Home Assistant reads it: the Greek mu U+03BC.
std::string WithGreekMu(std::string unit) {
  for (std::size_t at = unit.find("\xC2\xB5"); at != std::string::npos;
       at = unit.find("\xC2\xB5", at)) {
    unit.replace(at, 2, "\xCE\xBC");
  }
  return unit;
}

}  // namespace

SensorVerdict CheckSensor(const std::string& key, const std::string& unit,
                          const std::string& deviceClass, const std::string& stateClass) {
  SensorVerdict v;
  if (deviceClass.empty()) {
    return v;
  }
  const auto rule = Rules().find(deviceClass);
  if (rule == Rules().end()) {
    v.error = key + ": Home Assistant knows no device_class \"" + deviceClass + "\"";
    return v;
  }
  const std::vector<std::string>& units = rule->second.units;
  const bool fits = Has(units, "*") ? !unit.empty()
                    : unit.empty()  ? Has(units, "(none)")
                                    : Has(units, WithGreekMu(unit));
  if (!fits) {
    v.error = key + ": Home Assistant takes " +
              (Has(units, "*") ? std::string("a currency code") : Joined(units)) +
              " for device_class " + deviceClass + ", not " +
              (unit.empty() ? std::string("no unit") : "\"" + unit + "\"");
    return v;
  }
  const std::vector<std::string>& states = rule->second.stateClasses;
  if (!stateClass.empty() && !Has(states, stateClass)) {
    v.warning = key + ": state_class " + stateClass + " is unlikely for device_class " +
                deviceClass + " (Home Assistant expects " +
                (states.empty() ? std::string("none") : Joined(states)) + ")";
  }
  return v;
}

}  // namespace tq4::monitor
