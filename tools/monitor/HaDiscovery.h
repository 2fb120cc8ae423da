// Home Assistant MQTT discovery for tq4-monitor (--discovery PREFIX, off by
// default). For each adapter (serial number) that answers, one retained,
// device-based discovery message goes to PREFIX/device/tq4_<serial>/config:
// the device (identified by its serial; name, model, serial number) and its
// entities, all sensors read from the adapter's retained state message:
//
//   tq4_<serial>_total1..8   the counter totals (state_class total_increasing)
//   tq4_<serial>_status      the status word (diagnostic)
//   tq4_<serial>_channelN    each calculated channel that has an expression,
//                            with the name, unit, device_class and
//                            state_class of [Monitor] ChannelN
//
// An entity is available when both the monitor's topic and the adapter's
// topic say "online" (availability_mode all). When another serial answers
// at an address, the discovery message of the serial that left is removed
// (an empty retained message). The messages are sent again when
// PREFIX/status says "online" (Home Assistant started). The state message
// goes out only after an answered readout, so a failed readout never shows
// Home Assistant a 0 or a smaller total.
//
// Threads: the monitor's thread, as every sink.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "monitor/Monitor.h"
#include "read/Calculation.h"

namespace tq4::monitor {

class MqttPublisher;

class HaDiscovery : public MonitorSink {
 public:
  // `definedChannels[k]`: channel k+1 has an expression.
  HaDiscovery(MqttPublisher& publisher, std::string prefix, ChannelInfos channels,
              std::array<bool, kChannelCount> definedChannels);

  void Readout(const Sample& sample) override;

  std::string ConfigTopic(std::uint16_t serial) const;
  // The discovery message of `serial`, with the topics of the publisher.
  std::string ConfigPayload(std::uint16_t serial) const;

 private:
  MqttPublisher& publisher_;
  std::string prefix_;
  ChannelInfos channels_;
  std::array<bool, kChannelCount> defined_;
  std::set<std::uint16_t> announced_;
};

}  // namespace tq4::monitor
