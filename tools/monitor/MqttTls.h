// MQTT over TLS (mqtts://) for tq4-monitor's publisher: the broker's
// certificate is checked against the CA file given (--mqtt-cafile) or the
// system's CA store, and its name must match the host of the URL; a client
// certificate and key may be given too.
//
// The files are checked when the monitor starts, so that a setting that can
// never work stops the start with its reason instead of failing every
// connection: a CA file must be a file holding certificates (not a
// directory), a client certificate must read as one, and a key protected by
// a pass phrase is refused (a service has no terminal to ask for it on), as
// is a key that does not belong to the certificate.
//
// When the broker's certificate is refused, the reason is told in words
// (TlsVerifyNote): unknown issuer, name mismatch, expired, not yet valid.
#pragma once

#include <atomic>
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

// What the check of the broker's certificate found in the last handshake
// that failed it: an OpenSSL verify result (X509_V_OK: none). Written on the
// thread that talks to the broker.
struct TlsVerifyNote {
  std::atomic<long> result{0};
};

// Checks the files and sets up `mosq` for TLS to the broker at `host` (a
// name or an address, which its certificate must name); false with `error`
// when a file cannot be used. `note` must outlive `mosq`.
bool ConfigureMqttTls(mosquitto* mosq, const MqttTlsFiles& files, const std::string& host,
                      TlsVerifyNote& note, std::string& error);

// Why the broker's certificate was refused, in words ("unknown issuer: ..."),
// from an OpenSSL verify result; empty for X509_V_OK.
std::string TlsRefusalReason(long verifyResult, const std::string& host);

}  // namespace tq4::monitor
