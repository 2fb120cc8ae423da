// The sensor rules of Home Assistant that the monitor checks its channel
// and counter descriptions against (ha_sensor_rules.txt).
#include "monitor/HaSensorRules.h"

#include <gtest/gtest.h>

#include "app/IniFile.h"
#include "monitor/HaDiscovery.h"

namespace tq4::monitor {
namespace {

TEST(HaSensorRules, UnitsAndStateClassesAsHomeAssistantTakesThem) {
  struct Case {
    const char* unit;
    const char* deviceClass;
    const char* stateClass;
    const char* error;    // a part of it; "" for none
    const char* warning;  // a part of it; "" for none
  };
  const Case cases[] = {
      {"kWh", "energy", "total_increasing", "", ""},
      {"m³", "water", "total_increasing", "", ""},
      {"L", "gas", "total", "", ""},
      {"m³/h", "volume_flow_rate", "measurement", "", ""},
      {"", "", "", "", ""},  // no class: nothing to check
      {"pulses", "", "total_increasing", "", ""},
      {"µg/m³", "pm25", "measurement", "", ""},  // the micro sign read as mu
      {"", "power_factor", "measurement", "", ""},
      {"EUR", "monetary", "total", "", ""},
      {"m3", "water", "total_increasing",
       "takes m³, L, ft³, CCF, MCF, gal for device_class water, not \"m3\"", ""},
      {"", "energy", "total", "for device_class energy, not no unit", ""},
      {"kwh", "energy", "total", "not \"kwh\"", ""},
      {"%", "aqi", "measurement", "takes no unit for device_class aqi", ""},
      {"", "monetary", "total", "a currency code", ""},
      {"kWh", "heat", "total", "knows no device_class \"heat\"", ""},
      {"W", "power", "total_increasing", "",
       "state_class total_increasing is unlikely for device_class power (Home Assistant expects "
       "measurement)"},
      {"kWh", "energy", "measurement", "", "expects total, total_increasing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unit) + " " + c.deviceClass + " " + c.stateClass);
    const SensorVerdict v = CheckSensor("[Monitor] Channel1", c.unit, c.deviceClass, c.stateClass);
    if (*c.error == '\0') {
      EXPECT_EQ(v.error, "");
    } else {
      EXPECT_EQ(v.error.rfind("[Monitor] Channel1: ", 0), 0U) << v.error;
      EXPECT_NE(v.error.find(c.error), std::string::npos) << v.error;
    }
    if (*c.warning == '\0') {
      EXPECT_EQ(v.warning, "");
    } else {
      EXPECT_NE(v.warning.find(c.warning), std::string::npos) << v.warning;
    }
  }
}

TEST(HaSensorRules, CountersAreDescribedLikeChannelsWithAScale) {
  CounterInfos infos;
  std::string error;
  ASSERT_TRUE(
      ReadCounterInfos(IniFile("[Monitor]\nCounter1=Energy;kWh;energy;total_increasing;1000\n"
                               "Counter3=Gas;m³;gas\nCounter8=Pulses\n"),
                       infos, error))
      << error;
  EXPECT_EQ(infos[0], (CounterInfo{{"Energy", "kWh", "energy", "total_increasing"}, 1000, true}));
  EXPECT_EQ(infos[2], (CounterInfo{{"Gas", "m³", "gas", ""}, 1, true}));
  EXPECT_EQ(infos[7], (CounterInfo{{"Pulses", "", "", ""}, 1, true}));
  EXPECT_FALSE(infos[1].described);
  EXPECT_EQ(infos[1].info.name, "Counter 2");

  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad bad[] = {
      {"Counter2=E;kWh;energy;total;0", "[Monitor] Counter2 needs a scale above 0"},
      {"Counter2=E;kWh;energy;total;-5", "needs a scale above 0"},
      {"Counter2=E;kWh;energy;total;1k", "needs a scale above 0"},
      {"Counter2=E;kWh;energy;total;nan", "needs a scale above 0"},
      {"Counter2=;kWh", "[Monitor] Counter2 needs a name"},
      {"Counter2=E;kWh;energy;rising", "[Monitor] Counter2 has a state_class other than"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(
        ReadCounterInfos(IniFile(std::string("[Monitor]\n") + b.text + "\n"), infos, error))
        << b.text;
    EXPECT_NE(error.find(b.error), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace tq4::monitor
