// TLS settings of the MQTT connection, through libmosquitto, with a context
// of our own so that a refused certificate can be told by its reason.
#include "monitor/MqttTls.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace tq4::monitor {

namespace {

// OpenSSL asks for a key's pass phrase through this: none is given.
int NoPassPhrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) { return 0; }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A regular file that can be read, or the reason why not.
std::string Unreadable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0) {
    return "cannot read the TLS file " + path;
  }
  if (!S_ISREG(st.st_mode)) {
    return "the TLS file " + path + " is a " +
           (S_ISDIR(st.st_mode) ? "directory" : "special file") +
           ", not a file of PEM certificates or a key";
  }
  return {};
}

// The number of certificates in the PEM file at `path`.
int CertificateCount(const std::string& path) {
  const File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    return 0;
  }
  int n = 0;
  while (X509* cert = PEM_read_X509(f.get(), nullptr, NoPassPhrase, nullptr)) {
    X509_free(cert);
    ++n;
  }
  ERR_clear_error();
  return n;
}

// Checks the client's certificate and key: both read, the key without a
// pass phrase, and they belong together.
std::string ClientPairFault(const std::string& certFile, const std::string& keyFile) {
  X509* cert = nullptr;
  if (const File f(std::fopen(certFile.c_str(), "rb")); f) {
    cert = PEM_read_X509(f.get(), nullptr, NoPassPhrase, nullptr);
  }
  std::string fault;
  EVP_PKEY* key = nullptr;
  if (cert == nullptr) {
    fault = "the TLS client certificate " + certFile + " holds no PEM certificate";
  } else if (const File f(std::fopen(keyFile.c_str(), "rb")); f) {
    // OpenSSL asks for the pass phrase only of a key that has one.
    bool asked = false;
    key = PEM_read_PrivateKey(
        f.get(), nullptr,
        [](char* /*buf*/, int /*size*/, int /*rwflag*/, void* flag) {
          *static_cast<bool*>(flag) = true;
          return 0;
        },
        &asked);
    if (key == nullptr) {
      fault = asked ? "the TLS key " + keyFile +
                          " is protected by a pass phrase, which a service cannot be asked "
                          "for; give a key without one (openssl pkey -in KEY -out NEWKEY)"
                    : "the TLS key " + keyFile + " holds no PEM private key";
    } else if (X509_check_private_key(cert, key) != 1) {
      fault = "the TLS key " + keyFile + " does not belong to the certificate " + certFile;
    }
  }
  EVP_PKEY_free(key);
  X509_free(cert);
  ERR_clear_error();
  return fault;
}

// Notes the verify result of a handshake that sends an alert (the client
// refusing the broker's certificate does).
void NoteAlert(const SSL* ssl, int where, int /*ret*/) {
  if ((where & SSL_CB_ALERT) == 0 || (where & SSL_CB_WRITE) == 0) {
    return;
  }
  auto* note = static_cast<TlsVerifyNote*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  const long result = SSL_get_verify_result(ssl);
  if (note != nullptr && result != X509_V_OK) {
    note->result.store(result);
  }
}

}  // namespace

std::string TlsRefusalReason(long verifyResult, const std::string& host) {
  switch (verifyResult) {
    case X509_V_OK:
      return {};
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "unknown issuer: the broker's certificate is not signed by a CA that is trusted "
             "(--mqtt-cafile, or the system's CA store)";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_SUBJECT_ISSUER_MISMATCH:
      return "name mismatch: the broker's certificate does not name " + host;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "expired: the broker's certificate is past its end date";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "not yet valid: the broker's certificate starts later (is this machine's clock "
             "right?)";
    case X509_V_ERR_CERT_REVOKED:
      return "revoked: the broker's certificate is revoked";
    default:
      break;
  }
  return std::string("the broker's certificate is refused: ") +
         X509_verify_cert_error_string(verifyResult);
}

bool ConfigureMqttTls(mosquitto* mosq, const MqttTlsFiles& files, const std::string& host,
                      TlsVerifyNote& note, std::string& error) {
  if (files.certFile.empty() != files.keyFile.empty()) {
    error = "a TLS client certificate needs its key, and a key its certificate";
    return false;
  }
  for (const std::string* file : {&files.caFile, &files.certFile, &files.keyFile}) {
    if (!file->empty()) {
      if (std::string why = Unreadable(*file); !why.empty()) {
        error = why;
        return false;
      }
    }
  }
  if (!files.caFile.empty() && CertificateCount(files.caFile) == 0) {
    error = "the TLS CA file " + files.caFile + " holds no PEM certificate";
    return false;
  }
  if (!files.certFile.empty()) {
    if (std::string why = ClientPairFault(files.certFile, files.keyFile); !why.empty()) {
      error = why;
      return false;
    }
  }
  // Our own context, set up here in full (the library's own check of the
  // name refuses without a reason): the broker's chain against the CA file
  // or the system's store, its name by OpenSSL's check of the host, and the
  // client's certificate. The library holds a reference of its own to it.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    error = "cannot set up TLS";
    return false;
  }
  SSL_CTX_set_app_data(ctx, &note);
  SSL_CTX_set_info_callback(ctx, NoteAlert);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  in6_addr ip{};
  const bool isIp =
      inet_pton(AF_INET, host.c_str(), &ip) == 1 || inet_pton(AF_INET6, host.c_str(), &ip) == 1;
  bool ok = (isIp ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                  : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size())) == 1;
  ok = ok && (files.caFile.empty()
                  ? SSL_CTX_load_verify_locations(ctx, nullptr, kSystemCaPath) == 1 &&
                        SSL_CTX_set_default_verify_paths(ctx) == 1
                  : SSL_CTX_load_verify_locations(ctx, files.caFile.c_str(), nullptr) == 1);
  if (ok && !files.certFile.empty()) {
    SSL_CTX_set_default_passwd_cb(ctx, NoPassPhrase);
    ok = SSL_CTX_use_certificate_chain_file(ctx, files.certFile.c_str()) == 1 &&
         SSL_CTX_use_PrivateKey_file(ctx, files.keyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
         SSL_CTX_check_private_key(ctx) == 1;
  }
  ERR_clear_error();
  if (!ok) {
    SSL_CTX_free(ctx);
    error = "cannot set up TLS with the files given";
    return false;
  }
  int rc = mosquitto_void_option(mosq, MOSQ_OPT_SSL_CTX, ctx);
  SSL_CTX_free(ctx);
  if (rc == MOSQ_ERR_SUCCESS) {
    rc = mosquitto_int_option(mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
  }
  // TLS is on for the library once it has a CA; the context above is what
  // it uses.
  if (rc == MOSQ_ERR_SUCCESS) {
    rc = mosquitto_tls_set(mosq, files.caFile.empty() ? nullptr : files.caFile.c_str(),
                           files.caFile.empty() ? kSystemCaPath : nullptr, nullptr, nullptr,
                           NoPassPhrase);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    error = std::string("cannot set up TLS: ") + mosquitto_strerror(rc);
    return false;
  }
  return true;
}

}  // namespace tq4::monitor
