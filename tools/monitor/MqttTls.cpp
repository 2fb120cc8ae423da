// TLS settings of the MQTT connection, through libmosquitto.
#include "monitor/MqttTls.h"

#include <mosquitto.h>
#include <unistd.h>

namespace tq4::monitor {

namespace {

// OpenSSL asks for a key's pass phrase through this: none is given.
int NoPassPhrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) { return 0; }

}  // namespace

bool ConfigureMqttTls(mosquitto* mosq, const MqttTlsFiles& files, std::string& error) {
  if (files.certFile.empty() != files.keyFile.empty()) {
    error = "a TLS client certificate needs its key, and a key its certificate";
    return false;
  }
  for (const std::string* file : {&files.caFile, &files.certFile, &files.keyFile}) {
    if (!file->empty() && ::access(file->c_str(), R_OK) != 0) {
      error = "cannot read the TLS file " + *file;
      return false;
    }
  }
  const char* ca = files.caFile.empty() ? nullptr : files.caFile.c_str();
  const char* cert = files.certFile.empty() ? nullptr : files.certFile.c_str();
  const char* key = files.keyFile.empty() ? nullptr : files.keyFile.c_str();
  int rc =
      mosquitto_tls_set(mosq, ca, ca == nullptr ? kSystemCaPath : nullptr, cert, key, NoPassPhrase);
  if (rc == MOSQ_ERR_SUCCESS && ca == nullptr) {
    rc = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
  }
  if (rc == MOSQ_ERR_SUCCESS) {
    // 1: SSL_VERIFY_PEER, the broker's certificate must check out.
    rc = mosquitto_tls_opts_set(mosq, 1, nullptr, nullptr);
  }
  if (rc == MOSQ_ERR_SUCCESS) {
    // The broker's name is checked against its certificate.
    rc = mosquitto_tls_insecure_set(mosq, false);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    error = std::string("cannot set up TLS: ") + mosquitto_strerror(rc);
    return false;
  }
  return true;
}

}  // namespace tq4::monitor
