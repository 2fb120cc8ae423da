// Home Assistant MQTT discovery for tq4-monitor (--discovery PREFIX, off by
// default). For each adapter (serial number) that answers, one retained,
// device-based discovery message goes to PREFIX/device/<id>/config: the
// device (name, model, serial number) and its entities, all sensors read
// from the adapter's retained state message:
//
//   <id>_total1..8   the counter totals (state_class total_increasing); a
//                    counter described in [Monitor] CounterN (CounterInfo)
//                    with its name, unit, classes and the total divided by
//                    its scale, so that a meter in kWh goes into Home
//                    Assistant's Energy dashboard; one not described is
//                    there too, disabled until the user enables it
//   <id>_status      the status word (diagnostic)
//   <id>_channelN    each calculated channel that has an expression, with the
//                    name, unit, device_class and state_class of [Monitor]
//                    ChannelN
//
// The device's name is the adapter's label in the roster (MonitorRoster.h),
// "TQ4 <serial>" when it has none, and its location there is the device's
// suggested_area; a label or location changed in the roster sends the
// message again, under the same ids.
//
// A replacement (Sample::replacement: another serial where the roster had
// this one) is the same device: its id stays that of the first serial of
// the chain (tq4_1234 after SN=BEEF replaced SN=1234, across restarts, as
// the roster's Replaces= says), and the message goes again with the new
// serial number and state topic. Its totals go on from the old ones
// (Monitor.h), so the total sensors, state_class total_increasing, never
// see a drop: Home Assistant's statistics would take a drop as a new meter
// cycle, and a `total` with `last_reset` would be needed only for totals
// that start again by design. The state message the old serial left is
// removed (MqttPublisher.h); an empty state is one Home Assistant ignores
// for a numeric sensor.
//
// The id is tq4_<serial>. Two adapters with one serial (a cloned
// configuration) are two devices: the one that publishes under
// PREFIX/<serial>-<address>/ (MqttPublisher.h) has the id
// tq4_<serial>_<line>_<address>, the line being the port's name in letters,
// digits and "_" (tq4_1234_dev_ttyUSB0_7), so that no id is taken twice,
// on one line or on two.
//
// The message names its origin (tq4-monitor, its version and a support
// URL). An adapter with an interval of its own (--adapters 7@60) has
// `expire_after` on its entities: three of its intervals (at least three
// rounds) without a state message and Home Assistant shows them unavailable.
//
// An entity is available when both the monitor's topic (its own, one per
// monitor: MqttPublisher::MonitorTopic) and the adapter's topic say
// "online" (availability_mode all). When another serial answers
// at an address, the discovery message that address had is removed (an
// empty retained message); another adapter's device, of the same serial or
// not, stays. The messages are sent again when
// PREFIX/status says "online" (Home Assistant started). The state message
// goes out only after an answered readout, so a failed readout never shows
// Home Assistant a 0 or a smaller total.
//
// Threads: the monitor's thread, as every sink.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "monitor/Monitor.h"
#include "read/Calculation.h"

namespace tq4 {
class IniFile;
}

namespace tq4::monitor {

class MqttPublisher;

inline constexpr std::size_t kCounterCount = 8;

// What [Monitor] CounterN says of counter N:
// Name;unit;device_class;state_class;scale (Energy;kWh;energy;total_increasing;1000),
// the scale being the pulses per unit (default 1); `described` when the key
// is given.
struct CounterInfo {
  ChannelInfo info;
  double scale = 1;
  bool described = false;
  bool operator==(const CounterInfo&) const = default;
};
using CounterInfos = std::array<CounterInfo, kCounterCount>;

// Counter1..Counter8 of [Monitor] in `ini`. False with `error`
// ("[Monitor] Counter2 ...") on a bad value.
bool ReadCounterInfos(const IniFile& ini, CounterInfos& out, std::string& error);

class HaDiscovery : public MonitorSink {
 public:
  // `definedChannels[k]`: channel k+1 has an expression.
  // `intervals`: the adapters' own intervals (address -> seconds), and
  // `roundInterval` the rounds'.
  HaDiscovery(MqttPublisher& publisher, std::string prefix, ChannelInfos channels,
              std::array<bool, kChannelCount> definedChannels, CounterInfos counters = {},
              std::map<std::uint8_t, double> intervals = {}, double roundInterval = 0);

  void Readout(const Sample& sample) override;

  // The device id of the adapter with `serial` at `address` of `port`, the
  // first of its chain of replacements being `first` (nullopt: `serial`),
  // and its discovery topic.
  std::string DeviceId(std::uint16_t serial, std::uint8_t address, const std::string& port,
                       std::optional<std::uint16_t> first = std::nullopt);
  std::string ConfigTopic(const std::string& deviceId) const;
  // The discovery message of the adapter of an answered readout, with the
  // topics of the publisher, named by its label in the area of its location.
  std::string ConfigPayload(const Sample& s);

 private:
  MqttPublisher& publisher_;
  std::string prefix_;
  ChannelInfos channels_;
  std::array<bool, kChannelCount> defined_;
  CounterInfos counters_;
  std::map<std::uint8_t, double> intervals_;
  double roundInterval_;
  struct Announced {
    std::string topic;
    std::string payload;
  };
  std::map<std::uint8_t, Announced> announced_;  // address -> the message sent
};

}  // namespace tq4::monitor
