// The web configuration file of --web-config: the format the Prometheus
// exporters share (the exporter toolkit's web-config.yml), as far as
// tq4-monitor serves it:
//
//   tls_server_config:
//     cert_file: server.crt     # PEM; relative names are taken from the
//     key_file: server.key      # file's own folder; the key without a pass phrase
//     min_version: TLS12        # or TLS13 (TLS12 when not given)
//   basic_auth_users:
//     NAME: $2y$10$...          # bcrypt hashes (htpasswd -nBC 10 NAME)
//
// Every other key is refused, those of the toolkit that tq4-monitor does not
// take (client certificates, cipher lists, headers, rate limits) with a word
// that says so, so that no setting is silently without effect. The files are
// read once, at start.
//
// Plain functions and value types; no threads.
#pragma once

#include <map>
#include <string>

namespace tq4::monitor {

struct WebConfig {
  std::string certFile;  // both set for TLS, else both empty
  std::string keyFile;
  bool tls13Only = false;                    // min_version: TLS13
  std::map<std::string, std::string> users;  // name -> bcrypt hash; empty: no password asked
  bool Tls() const { return !certFile.empty(); }
};

// Reads the web configuration file `path`. False with `error` (a sentence
// naming the file and the key) when it cannot be read, is not YAML, holds a
// key that is not taken or a value of the wrong kind, or gives neither TLS
// nor users. No hash ever appears in `error`.
bool ReadWebConfig(const std::string& path, WebConfig& out, std::string& error);

// Whether `password` is the one `hash` (bcrypt, $2a$, $2b$ or $2y$) was made
// from (libcrypt).
bool BcryptMatches(const std::string& password, const std::string& hash);

}  // namespace tq4::monitor
