// The Home Assistant discovery messages.
#include "monitor/HaDiscovery.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/IniFile.h"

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

// The entity's options from a description: unit, device_class, state_class.
std::string SensorOptions(const ChannelInfo& c) {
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
  return extra;
}

// The shortest text that reads back as `v`.
std::string Shortest(double v) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}

}  // namespace

bool ReadCounterInfos(const IniFile& ini, CounterInfos& out, std::string& error) {
  CounterInfos infos;
  for (std::size_t k = 0; k < kCounterCount; ++k) {
    const std::string key = "Counter" + std::to_string(k + 1);
    CounterInfo& c = infos[k];
    c.info.name = "Counter " + std::to_string(k + 1);
    std::string v;
    if (!ini.Read("Monitor", key, v) || TrimBlanks(v).empty()) {
      continue;
    }
    // The fifth part, after the fourth ";", is the scale.
    std::size_t semi = v.find(';');
    for (int n = 1; n < 4 && semi != std::string::npos; ++n) {
      semi = v.find(';', semi + 1);
    }
    if (semi != std::string::npos) {
      const std::string_view scale = TrimBlanks(std::string_view(v).substr(semi + 1));
      double s = 1;
      const auto res = std::from_chars(scale.data(), scale.data() + scale.size(), s);
      if (!scale.empty() && (res.ec != std::errc() || res.ptr != scale.data() + scale.size() ||
                             !std::isfinite(s) || s <= 0)) {
        error = "[Monitor] " + key + " needs a scale above 0 (pulses per unit) as its fifth part";
        return false;
      }
      c.scale = s;
      v.erase(semi);
    }
    std::string why;
    if (!ParseChannelInfo(v, c.info, why)) {
      error = "[Monitor] " + key + " " + why +
              (why.find("four parts") != std::string::npos ? std::string(" and a scale")
                                                           : std::string());
      return false;
    }
    c.described = true;
  }
  out = infos;
  return true;
}

HaDiscovery::HaDiscovery(MqttPublisher& publisher, std::string prefix, ChannelInfos channels,
                         std::array<bool, kChannelCount> definedChannels, CounterInfos counters,
                         std::map<std::uint8_t, double> intervals, double roundInterval)
    : publisher_(publisher),
      prefix_(std::move(prefix)),
      channels_(std::move(channels)),
      defined_(definedChannels),
      counters_(counters),
      intervals_(std::move(intervals)),
      roundInterval_(roundInterval) {
  publisher_.ResendOnStatus(prefix_ + "/status", prefix_ + "/");
}

std::string HaDiscovery::DeviceId(std::uint16_t serial, std::uint8_t address,
                                  const std::string& port, std::optional<std::uint16_t> first) {
  const std::string id = "tq4_" + SerialHex(first.value_or(serial));
  const std::string base = publisher_.TopicBase(serial, address);
  if (base == publisher_.Prefix() + "/" + SerialHex(serial)) {
    return id;
  }
  return id + "_" + PlainWord(port) + "_" + std::to_string(address);
}

std::string HaDiscovery::ConfigTopic(const std::string& deviceId) const {
  return prefix_ + "/device/" + deviceId + "/config";
}

std::string HaDiscovery::ConfigPayload(const Sample& s) {
  const std::uint16_t serial = s.serial.value_or(0);
  const std::uint8_t address = s.address;
  const std::string& location = s.location;
  const std::string sn = SerialHex(serial);
  const std::string id = DeviceId(serial, address, s.port, s.firstSerial);
  const std::string base = publisher_.TopicBase(serial, address);
  std::string name = id == "tq4_" + SerialHex(s.firstSerial.value_or(serial))
                         ? "TQ4 " + sn
                         : "TQ4 " + sn + " (" + std::to_string(address) + ")";
  if (!s.label.empty()) {
    name = s.label;
  }
  std::string j =
      "{\"device\":{\"identifiers\":[" + JsonQuoted(id) + "],\"name\":" + JsonQuoted(name) +
      ",\"model\":\"TQ4\",\"serial_number\":" + JsonQuoted(sn) +
      (location.empty() ? std::string() : ",\"suggested_area\":" + JsonQuoted(location)) +
      "},\"origin\":{\"name\":\"tq4-monitor\",\"sw_version\":" + JsonQuoted(TQ4_VERSION) +
      ",\"support_url\":" + JsonQuoted(TQ4_SUPPORT_URL) + "}" +
      ",\"availability\":[{\"topic\":" + JsonQuoted(publisher_.MonitorTopic()) +
      "},{\"topic\":" + JsonQuoted(base + "/availability") +
      "}],\"availability_mode\":\"all\",\"state_topic\":" + JsonQuoted(base + "/state") +
      ",\"qos\":1,\"components\":{";
  // Every entity of an adapter read at its own pace expires after three of
  // its intervals without news.
  std::string expire;
  if (const auto own = intervals_.find(address); own != intervals_.end()) {
    const double seconds = std::max(own->second, roundInterval_);
    expire = ",\"expire_after\":" + std::to_string(static_cast<long long>(std::ceil(3 * seconds)));
  }
  for (std::size_t k = 0; k < kCounterCount; ++k) {
    const CounterInfo& c = counters_[k];
    ChannelInfo info = c.info;
    if (info.name.empty()) {
      info.name = "Counter " + std::to_string(k + 1);
    }
    if (info.stateClass.empty()) {
      info.stateClass = "total_increasing";  // a total never goes down
    }
    std::string value = "totals[" + std::to_string(k) + "]";
    if (c.scale != 1) {
      value += " / " + Shortest(c.scale);
    }
    // A counter nobody described is there, but off until the user wants it.
    j += Component(id + "_total" + std::to_string(k + 1), info.name, value,
                   SensorOptions(info) +
                       (c.described ? std::string() : ",\"enabled_by_default\":false") + expire) +
         ",";
  }
  j += Component(id + "_status", "Status word", "status",
                 ",\"entity_category\":\"diagnostic\"" + expire);
  for (std::size_t k = 0; k < kChannelCount; ++k) {
    if (!defined_[k]) {
      continue;
    }
    const ChannelInfo& c = channels_[k];
    j += "," + Component(id + "_channel" + std::to_string(k + 1), c.name,
                         "channels[" + std::to_string(k) + "]", SensorOptions(c) + expire);
  }
  return j + "}}";
}

void HaDiscovery::Readout(const Sample& s) {
  if (s.outcome != Outcome::Ok || !s.serial) {
    return;
  }
  const std::string topic = ConfigTopic(DeviceId(*s.serial, s.address, s.port, s.firstSerial));
  auto had = announced_.find(s.address);
  if (had == announced_.end() && s.newSeries && !s.replacement && s.previousSerial &&
      *s.previousSerial != *s.serial) {
    // The adapter this address had before a restart left it.
    had = announced_
              .emplace(s.address,
                       Announced{ConfigTopic(DeviceId(*s.previousSerial, s.address, s.port)), ""})
              .first;
  }
  if (had != announced_.end() && had->second.topic != topic) {
    // That adapter left this address: Home Assistant forgets its device, and
    // only its own.
    publisher_.Publish(had->second.topic, "");
  }
  std::string payload = ConfigPayload(s);
  if (had != announced_.end() && had->second.topic == topic && had->second.payload == payload) {
    return;
  }
  publisher_.Publish(topic, payload);
  announced_[s.address] = {topic, std::move(payload)};
}

}  // namespace tq4::monitor
