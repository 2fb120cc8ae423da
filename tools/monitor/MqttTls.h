// MQTT over TLS (mqtts://) for tq4-monitor's publisher: the broker's
// certificate is checked against the CA file given (--mqtt-cafile) or the
// system's CA store, and its name must match the host of the URL; a client
// certificate and key may be given too. A key protected by a pass phrase is
// refused instead of asking for it on a terminal the service does not have.
#pragma once

#include <string>

struct mosquitto;

namespace tq4::monitor {

struct MqttTlsFiles {
  std::string caFile;    // empty: the system's CA store
  std::string certFile;  // with keyFile, or both empty
  std::string keyFile;
};

// The system's CA store as OpenSSL reads it.
inline constexpr const char* kSystemCaPath = "/etc/ssl/certs";

// Sets up `mosq` for TLS; false with `error` when a file cannot be used.
bool ConfigureMqttTls(mosquitto* mosq, const MqttTlsFiles& files, std::string& error);

}  // namespace tq4::monitor
