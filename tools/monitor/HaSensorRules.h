// Home Assistant's rules for a sensor's description: the units each
// device_class takes and the state classes that fit it, from the table
// ha_sensor_rules.txt (compiled in; it names the Home Assistant version it
// was taken from). tq4-monitor checks every [Monitor] ChannelN and CounterN
// against it at start: Home Assistant drops an entity whose unit its class
// does not take, without a word to the monitor, so such a description stops
// the start; a state class that does not fit only warns, as Home Assistant
// does.
//
// Plain functions; the table is read once.
#pragma once

#include <string>

namespace tq4::monitor {

// What Home Assistant makes of `unit`, `deviceClass` and `stateClass`
// described under `key` ("[Monitor] Channel3"): `error` when it would drop
// the entity (a class it does not know, a unit the class does not take,
// naming the units it takes), `warning` when the state class does not fit
// the class. Both empty when all is well or no class is given.
struct SensorVerdict {
  std::string error;
  std::string warning;
};
SensorVerdict CheckSensor(const std::string& key, const std::string& unit,
                          const std::string& deviceClass, const std::string& stateClass);

}  // namespace tq4::monitor
