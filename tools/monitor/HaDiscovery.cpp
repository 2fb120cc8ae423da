// The Home Assistant discovery messages.
#include "monitor/HaDiscovery.h"

#include "monitor/Formats.h"
#include "monitor/MqttPublisher.h"

namespace tq4::monitor {

namespace {

// One sensor of the device: "id":{"platform":"sensor",...}.
std::string Component(const std::string& id, const std::string& name, const std::string& value,
                      const std::string& extra) {
  return JsonQuoted(id) + ":{\"platform\":\"sensor\",\"name\":" + JsonQuoted(name) +
         ",\"unique_id\":" + JsonQuoted(id) +
         ",\"value_template\":" + JsonQuoted("{{ value_json." + value + " }}") + extra + "}";
}

}  // namespace

HaDiscovery::HaDiscovery(MqttPublisher& publisher, std::string prefix, ChannelInfos channels,
                         std::array<bool, kChannelCount> definedChannels)
    : publisher_(publisher),
      prefix_(std::move(prefix)),
      channels_(std::move(channels)),
      defined_(definedChannels) {
  publisher_.ResendOnStatus(prefix_ + "/status", prefix_ + "/");
}

std::string HaDiscovery::ConfigTopic(std::uint16_t serial) const {
  return prefix_ + "/device/tq4_" + SerialHex(serial) + "/config";
}

std::string HaDiscovery::ConfigPayload(std::uint16_t serial) const {
  const std::string sn = SerialHex(serial);
  const std::string id = "tq4_" + sn;
  const std::string base = publisher_.Prefix() + "/" + sn;
  std::string j =
      "{\"device\":{\"identifiers\":[" + JsonQuoted(id) + "],\"name\":" + JsonQuoted("TQ4 " + sn) +
      ",\"model\":\"TQ4\",\"serial_number\":" + JsonQuoted(sn) +
      "},\"origin\":{\"name\":\"tq4-monitor\"}" +
      ",\"availability\":[{\"topic\":" + JsonQuoted(publisher_.MonitorTopic()) +
      "},{\"topic\":" + JsonQuoted(base + "/availability") +
      "}],\"availability_mode\":\"all\",\"state_topic\":" + JsonQuoted(base + "/state") +
      ",\"qos\":1,\"components\":{";
  for (int k = 0; k < 8; ++k) {
    const std::string n = std::to_string(k + 1);
    j += Component(id + "_total" + n, "Counter " + n, "totals[" + std::to_string(k) + "]",
                   ",\"state_class\":\"total_increasing\"") +
         ",";
  }
  j += Component(id + "_status", "Status word", "status", ",\"entity_category\":\"diagnostic\"");
  for (std::size_t k = 0; k < kChannelCount; ++k) {
    if (!defined_[k]) {
      continue;
    }
    const ChannelInfo& c = channels_[k];
    std::string extra;
    if (!c.unit.empty()) {
      extra += ",\"unit_of_measurement\":" + JsonQuoted(c.unit);
    }
    if (!c.deviceClass.empty()) {
      extra += ",\"device_class\":" + JsonQuoted(c.deviceClass);
    }
    if (!c.stateClass.empty()) {
      extra += ",\"state_class\":" + JsonQuoted(c.stateClass);
    }
    j += "," + Component(id + "_channel" + std::to_string(k + 1), c.name,
                         "channels[" + std::to_string(k) + "]", extra);
  }
  return j + "}}";
}

void HaDiscovery::Readout(const Sample& s) {
  if (s.outcome != Outcome::Ok || !s.serial) {
    return;
  }
  if (s.newSeries && s.previousSerial && *s.previousSerial != *s.serial) {
    // That adapter left this address: Home Assistant forgets it.
    announced_.erase(*s.previousSerial);
    publisher_.Publish(ConfigTopic(*s.previousSerial), "");
  }
  if (announced_.insert(*s.serial).second) {
    publisher_.Publish(ConfigTopic(*s.serial), ConfigPayload(*s.serial));
  }
}

}  // namespace tq4::monitor
