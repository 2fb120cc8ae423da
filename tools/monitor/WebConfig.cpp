// The web configuration file, read with yaml-cpp; bcrypt with libcrypt.
#include "monitor/WebConfig.h"

#include <crypt.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/IniFile.h"

namespace tq4::monitor {

namespace {

// Keys of the exporter toolkit that tq4-monitor does not take.
constexpr std::array kUnsupportedTop = {"http_server_config", "rate_limit"};
constexpr std::array kUnsupportedTls = {"cert",
                                        "key",
                                        "client_ca",
                                        "client_auth_type",
                                        "client_ca_file",
                                        "client_allowed_sans",
                                        "max_version",
                                        "cipher_suites",
                                        "prefer_server_cipher_suites",
                                        "curve_preferences"};

template <std::size_t N>
bool Listed(const std::array<const char*, N>& names, const std::string& key) {
  for (const char* n : names) {
    if (key == n) {
      return true;
    }
  }
  return false;
}

std::string Refusal(const std::string& where, const std::string& key, bool known) {
  return where + key + (known ? " is not supported by tq4-monitor" : " is not a known key");
}

// A plain text value (a scalar), or false.
bool Text(const YAML::Node& node, std::string& out) {
  if (!node.IsScalar()) {
    return false;
  }
  out = node.Scalar();
  return true;
}

bool IsBcrypt(const std::string& hash) {
  return hash.size() == 60 &&
         (hash.compare(0, 4, "$2a$") == 0 || hash.compare(0, 4, "$2b$") == 0 ||
          hash.compare(0, 4, "$2y$") == 0) &&
         hash[6] == '$' && std::isdigit(static_cast<unsigned char>(hash[4])) != 0 &&
         std::isdigit(static_cast<unsigned char>(hash[5])) != 0;
}

// Whether libcrypt takes `hash` as a setting (a cost it knows, a valid salt).
bool CryptTakes(const std::string& hash) {
  auto data = std::make_unique<crypt_data>();
  const char* made = ::crypt_r("", hash.c_str(), data.get());
  return made != nullptr && made[0] != '*';
}

bool ReadTls(const YAML::Node& tls, const std::filesystem::path& folder, WebConfig& out,
             std::string& error) {
  const std::string where = "tls_server_config: ";
  if (!tls.IsMap()) {
    error = where + "not a mapping of keys";
    return false;
  }
  for (const auto& item : tls) {
    const std::string key = item.first.Scalar();
    std::string value;
    if (key == "cert_file" || key == "key_file" || key == "min_version") {
      if (!Text(item.second, value) || value.empty()) {
        error = where + key + " needs a " + (key == "min_version" ? "version" : "file name");
        return false;
      }
      if (key == "min_version") {
        if (value != "TLS12" && value != "TLS13") {
          error = where + "min_version must be TLS12 or TLS13";
          return false;
        }
        out.tls13Only = value == "TLS13";
      } else {
        const std::filesystem::path p = folder / value;  // an absolute name stays
        (key == "cert_file" ? out.certFile : out.keyFile) = p.string();
      }
    } else {
      error = Refusal(where, key, Listed(kUnsupportedTls, key));
      return false;
    }
  }
  if (out.certFile.empty() || out.keyFile.empty()) {
    error = where + "needs both cert_file and key_file";
    return false;
  }
  return true;
}

bool ReadUsers(const YAML::Node& users, WebConfig& out, std::string& error) {
  const std::string where = "basic_auth_users: ";
  if (users.IsNull()) {
    return true;
  }
  if (!users.IsMap()) {
    error = where + "not a mapping of user names to bcrypt hashes";
    return false;
  }
  for (const auto& item : users) {
    const std::string name = item.first.Scalar();
    std::string hash;
    if (name.empty() || name.find(':') != std::string::npos) {
      error = where + "a user name must not be empty nor hold a colon";
      return false;
    }
    if (!Text(item.second, hash) || !IsBcrypt(hash) || !CryptTakes(hash)) {
      error = where + "the password of " + name +
              " is not a bcrypt hash ($2y$10$ and 53 characters, as htpasswd -nBC 10 " + name +
              " makes it)";
      return false;
    }
    out.users[name] = hash;
  }
  return true;
}

}  // namespace

bool BcryptMatches(const std::string& password, const std::string& hash) {
  auto data = std::make_unique<crypt_data>();  // zeroed: no state from an earlier call
  const char* made = ::crypt_r(password.c_str(), hash.c_str(), data.get());
  if (made == nullptr || made[0] == '*' || std::strlen(made) != hash.size()) {
    return false;
  }
  // Every byte is compared, whatever the first difference.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < hash.size(); ++i) {
    diff |= static_cast<unsigned char>(made[i] ^ hash[i]);
  }
  return diff == 0;
}

bool ReadWebConfig(const std::string& path, WebConfig& out, std::string& error) {
  out = {};
  std::string text;
  const auto fail = [&](const std::string& why) {
    error = "the web configuration " + path + ": " + why;
    return false;
  };
  if (ReadWholeFile(path, text) != FileRead::Ok) {
    return fail(
        "cannot be read (missing, a folder, a device, a FIFO, larger than 16 MB or "
        "not readable)");
  }
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    // The mark and the kind of fault, never the text (it holds hashes).
    return fail("not YAML (line " + std::to_string(e.mark.line + 1) + ", column " +
                std::to_string(e.mark.column + 1) + ")");
  }
  if (!root.IsMap()) {
    return fail("gives neither tls_server_config nor basic_auth_users");
  }
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::string why;
  try {
    for (const auto& item : root) {
      const std::string key = item.first.Scalar();
      if (key == "tls_server_config") {
        if (!ReadTls(item.second, folder, out, why)) {
          return fail(why);
        }
      } else if (key == "basic_auth_users") {
        if (!ReadUsers(item.second, out, why)) {
          return fail(why);
        }
      } else {
        return fail(Refusal("", key, Listed(kUnsupportedTop, key)));
      }
    }
  } catch (const YAML::Exception& e) {
    return fail("a key that is not plain text (line " + std::to_string(e.mark.line + 1) + ")");
  }
  if (!out.Tls() && out.users.empty()) {
    return fail("gives neither tls_server_config nor basic_auth_users");
  }
  return true;
}

}  // namespace tq4::monitor
