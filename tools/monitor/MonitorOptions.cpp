// Parsing of tq4-monitor's options, its [Monitor] settings and its MQTT
// credentials file.
#include "monitor/MonitorOptions.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <string_view>

#include <mosquitto.h>

#include "app/IniFile.h"
#include "cli/CommandLine.h"
#include "link/DeviceCommands.h"
#include "platform/Cp1251.h"

namespace tq4::monitor {

namespace {

// A whole number, decimal or 0x hexadecimal, the whole text.
bool ParseInteger(std::string_view text, long long& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty() || text.front() == '-' || text.front() == '+') {
    return false;
  }
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return res.ec == std::errc() && res.ptr == text.data() + text.size();
}

bool ParsePort(std::string_view text, int& port) {
  long long n = 0;
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  if (!ParseInteger(text, n) || n < 1 || n > 65535) {
    return false;
  }
  port = static_cast<int>(n);
  return true;
}

bool IsIPv4(const std::string& host) {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

bool IsIPv6(const std::string& host) {
  in6_addr a{};
  return inet_pton(AF_INET6, host.c_str(), &a) == 1;
}

// A host name as DNS allows it: letters, digits, "-" and ".".
bool IsHostName(std::string_view host) {
  return !host.empty() && host.size() <= 253 && host.front() != '-' && host.front() != '.' &&
         std::all_of(host.begin(), host.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.';
         });
}

// Splits "HOST:PORT" or "[V6]:PORT"; the host comes back without brackets.
bool SplitHostPort(std::string_view text, std::string& host, std::string_view& port,
                   bool& bracketed) {
  bracketed = false;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    host = std::string(text.substr(1, close - 1));
    bracketed = true;
    text.remove_prefix(close + 1);
    if (text.empty()) {
      port = {};
      return true;
    }
    if (text.front() != ':') {
      return false;
    }
    port = text.substr(1);
    return true;
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    host = std::string(text);
    port = {};
    return true;
  }
  if (text.find(':') != colon) {
    return false;  // an IPv6 address needs its brackets
  }
  host = std::string(text.substr(0, colon));
  port = text.substr(colon + 1);
  return true;
}

// "3,7@60,9", or "scan" followed by addresses that each carry an interval.
bool ParseAdapterList(std::string_view text, AdapterSelection& out) {
  AdapterSelection s;
  std::size_t at = 0;
  for (bool first = true;; first = false) {
    const std::size_t comma = text.find(',', at);
    std::string_view item = TrimBlanks(
        text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (first && item == "scan") {
      s.scan = true;
    } else {
      const std::size_t atSign = item.find('@');
      std::optional<double> seconds;
      if (atSign != std::string_view::npos) {
        double v = 0;
        if (!ParseSecondsValue(std::string(item.substr(atSign + 1)), 0, false, kMaxInterval, v)) {
          return false;
        }
        seconds = v;
        item = TrimBlanks(item.substr(0, atSign));
      }
      long long n = 0;
      if (!ParseInteger(item, n) || n < 0 || n > 254 || (s.scan && !seconds)) {
        return false;
      }
      const auto address = static_cast<std::uint8_t>(n);
      if (!s.scan &&
          std::find(s.addresses.begin(), s.addresses.end(), address) == s.addresses.end()) {
        s.addresses.push_back(address);
      }
      if (seconds) {
        s.intervals[address] = *seconds;
      }
    }
    if (comma == std::string_view::npos) {
      out = std::move(s);
      return true;
    }
    at = comma + 1;
  }
}

}  // namespace

std::string ListenAddress::ServerText() const { return host + ":" + std::to_string(port); }

bool ParseAdapters(const std::string& text, AdapterSelection& out, std::string& error) {
  AdapterSelection s;
  if (!ParseAdapterList(TrimBlanks(text), s)) {
    error =
        "needs addresses 0..254 separated by commas (3,7,0x1F), each may have @SECONDS, an "
        "interval of its own (7@60); or scan, followed by such intervals (scan,7@60)";
    return false;
  }
  out = std::move(s);
  return true;
}

bool ParseListen(const std::string& text, ListenAddress& out, std::string& error) {
  // IPv4 only: the HTTP server under prometheus-cpp in Debian is built without IPv6.
  error = "needs HOST:PORT, HOST an IPv4 address (127.0.0.1, 0.0.0.0) or localhost";
  std::string host;
  std::string_view port;
  bool bracketed = false;
  if (!SplitHostPort(TrimBlanks(text), host, port, bracketed)) {
    return false;
  }
  ListenAddress a;
  if (!ParsePort(port, a.port)) {
    return false;
  }
  if (host == "localhost") {
    host = "127.0.0.1";
  }
  if (bracketed || !IsIPv4(host)) {
    return false;
  }
  a.host = host;
  out = a;
  error.clear();
  return true;
}

std::string TopicPrefixFault(std::string_view prefix) {
  if (prefix.find('\0') != std::string_view::npos) {
    return "with a NUL character";
  }
  if (prefix.find_first_of("+#") != std::string_view::npos) {
    return "with a wildcard (+ or #)";
  }
  if (!prefix.empty() && prefix.front() == '$') {
    // $SYS/ and every other topic beginning with $ belong to the broker, which
    // drops what clients publish there without a word.
    return "beginning with $ ($SYS/...), which the broker keeps for itself";
  }
  // A topic is UTF-8 without control characters; the MQTT library refuses
  // any other, and it is its own check that decides.
  if (!IsUtf8(prefix)) {
    return "that is not valid UTF-8 (write it in UTF-8; a code page 1251 text is not taken)";
  }
  if (!prefix.empty() &&
      mosquitto_validate_utf8(prefix.data(), static_cast<int>(prefix.size())) != MOSQ_ERR_SUCCESS) {
    return "with a control character or a Unicode non-character";
  }
  if (prefix.size() > kMaxTopicPrefix) {
    return "longer than " + std::to_string(kMaxTopicPrefix) + " bytes";
  }
  return {};
}

bool ParseMqttUrl(const std::string& text, MqttTarget& out, std::string& error) {
  std::string_view t = TrimBlanks(text);
  constexpr std::string_view kScheme = "mqtt://";
  constexpr std::string_view kTlsScheme = "mqtts://";
  const bool tls = t.substr(0, kTlsScheme.size()) == kTlsScheme;
  if (!tls && t.substr(0, kScheme.size()) != kScheme) {
    error = "needs mqtt://HOST[:PORT]/PREFIX or mqtts://HOST[:PORT]/PREFIX";
    return false;
  }
  t.remove_prefix(tls ? kTlsScheme.size() : kScheme.size());
  const std::size_t slash = t.find('/');
  const std::string_view authority = t.substr(0, slash);
  std::string_view prefix =
      slash == std::string_view::npos ? std::string_view() : t.substr(slash + 1);
  if (authority.find('@') != std::string_view::npos) {
    error = "takes no user name or password; name a credentials file with --mqtt-credentials";
    return false;
  }
  MqttTarget m;
  m.tls = tls;
  m.port = tls ? 8883 : 1883;
  std::string_view port;
  bool bracketed = false;
  if (!SplitHostPort(authority, m.host, port, bracketed) ||
      !(bracketed ? IsIPv6(m.host) : (IsIPv4(m.host) || IsHostName(m.host)))) {
    error = "needs mqtt://HOST[:PORT]/PREFIX with a host name or address";
    return false;
  }
  if (!port.empty() && !ParsePort(port, m.port)) {
    error = "has a bad port: needs 1..65535";
    return false;
  }
  while (!prefix.empty() && prefix.back() == '/') {
    prefix.remove_suffix(1);
  }
  if (const std::string fault = TopicPrefixFault(prefix); !fault.empty()) {
    error = "has a topic prefix " + fault;
    return false;
  }
  m.prefix = prefix.empty() ? std::string("tq4") : std::string(prefix);
  out = m;
  return true;
}

bool ParseDiscoveryPrefix(const std::string& text, std::string& out, std::string& error) {
  std::string_view t = TrimBlanks(text);
  while (!t.empty() && t.back() == '/') {
    t.remove_suffix(1);
  }
  const std::string fault = TopicPrefixFault(t);
  if (t.empty() || t.find_first_of("+#") != std::string_view::npos) {
    error = "needs a topic prefix without wildcards (+ or #), e.g. homeassistant";
    return false;
  }
  if (!fault.empty()) {
    error = "has a topic prefix " + fault;
    return false;
  }
  out = std::string(t);
  return true;
}

bool ParseSecondsValue(const std::string& text, double min, bool minIncluded, double max,
                       double& out) {
  const std::string_view t = TrimBlanks(text);
  double v = 0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(v) ||
      (minIncluded ? v < min : v <= min) || v > max) {
    return false;
  }
  out = v;
  return true;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  MonitorOptions& o = c.options;
  auto usage = [&c](const std::string& message) {
    c.action = CommandLine::Action::Usage;
    c.error = message;
    return c;
  };
  CLI::App app("", "tq4-monitor");
  cli::Prepare(app, TQ4_VERSION);
  // Every option takes a value; what it means follows below.
  struct Value {
    std::string text;
    CLI::Option* option = nullptr;
  };
  std::deque<Value> values;  // grows without moving what CLI11 writes to
  for (const char* names :
       {"--config", "-p,--port", "-b,--baud", "-a,--adapters", "--interval", "--timeout",
        "--listen", "--mqtt", "--csv-dir", "--mqtt-credentials", "--mqtt-cafile", "--mqtt-cert",
        "--mqtt-key", "--state-dir", "--discovery", "--web-config"}) {
    values.push_back({});
    values.back().option = cli::Text(app, names, values.back().text);
  }
  cli::Flag(app, "--no-state", o.noState);
  const cli::Parsed parsed = cli::Parse(app, args);
  switch (parsed.action) {
    case cli::Parsed::Action::Help:
      c.action = CommandLine::Action::Help;
      return c;
    case cli::Parsed::Action::Version:
      c.action = CommandLine::Action::Version;
      c.error = parsed.text;
      return c;
    case cli::Parsed::Action::Usage:
      return usage(parsed.text);
    case cli::Parsed::Action::Run:
      break;
  }
  for (const Value& value : values) {
    if (!cli::Given(value.option)) {
      continue;
    }
    const std::string name = "--" + value.option->get_lnames().front();
    const std::string& v = value.text;
    std::string why;
    if (name == "--mqtt-cafile" || name == "--mqtt-cert" || name == "--mqtt-key" ||
        name == "--state-dir" || name == "--web-config") {
      if (v.empty()) {
        return usage(name + " needs a " + (name == "--state-dir" ? "directory" : "file name"));
      }
      (name == "--mqtt-cafile"  ? o.mqttCaFile
       : name == "--mqtt-cert"  ? o.mqttCert
       : name == "--mqtt-key"   ? o.mqttKey
       : name == "--web-config" ? o.webConfig
                                : o.stateDir) = v;
    } else if (name == "--discovery") {
      std::string prefix;
      if (!ParseDiscoveryPrefix(v, prefix, why)) {
        return usage("--discovery " + why);
      }
      o.discovery = prefix;
    } else if (name == "--config" || name == "--port" || name == "--csv-dir" ||
               name == "--mqtt-credentials") {
      if (v.empty()) {
        return usage(name + " needs a " + (name == "--port" ? "port name" : "file name"));
      }
      (name == "--config"    ? o.config
       : name == "--port"    ? o.port
       : name == "--csv-dir" ? o.csvDir
                             : o.mqttCredentials) = v;
    } else if (name == "--baud") {
      long long n = 0;
      if (!ParseInteger(v, n) || n <= 0 || n > 0x7FFFFFFF) {
        return usage("--baud needs a positive whole number");
      }
      o.baud = static_cast<std::int32_t>(n);
    } else if (name == "--adapters") {
      AdapterSelection s;
      if (!ParseAdapters(v, s, why)) {
        return usage("--adapters " + why);
      }
      o.adapters = s;
    } else if (name == "--interval") {
      double s = 0;
      if (!ParseSecondsValue(v, 0, true, kMaxInterval, s)) {
        return usage("--interval needs a number of seconds (0 to 1000000)");
      }
      o.interval = s;
    } else if (name == "--timeout") {
      double s = 0;
      if (!ParseSecondsValue(v, kMinTimeout, true, kMaxTimeout, s)) {
        return usage("--timeout needs a number of seconds (at least 0.001, at most 3600)");
      }
      o.timeout = s;
    } else if (name == "--listen") {
      ListenAddress a;
      if (!ParseListen(v, a, why)) {
        return usage("--listen " + why);
      }
      o.listen = a;
    } else {  // --mqtt
      MqttTarget m;
      if (!ParseMqttUrl(v, m, why)) {
        return usage("--mqtt " + why);
      }
      o.mqtt = m;
    }
  }
  if (o.noState && o.stateDir) {
    return usage("--no-state and --state-dir exclude each other");
  }
  return c;
}

std::string DefaultStateDir(const char* xdgStateHome, const char* home) {
  // XDG_STATE_HOME counts only as an absolute path; a relative one is ignored.
  if (xdgStateHome != nullptr && xdgStateHome[0] == '/') {
    return std::string(xdgStateHome) + "/tq4-monitor";
  }
  if (home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/state/tq4-monitor";
  }
  return {};
}

namespace {

// The [Monitor] keys of discovery, TLS and the state directory.
bool ApplyFeatureKeys(const IniFile& ini, MonitorOptions& o, std::string& error) {
  std::string v;
  for (const auto& [key, option] :
       {std::pair{"MqttCaFile", &o.mqttCaFile}, std::pair{"MqttCert", &o.mqttCert},
        std::pair{"MqttKey", &o.mqttKey}, std::pair{"StateDir", &o.stateDir},
        std::pair{"WebConfig", &o.webConfig}}) {
    if (!*option && !(option == &o.stateDir && o.noState) && ini.Read("Monitor", key, v) &&
        !TrimBlanks(v).empty()) {
      *option = std::string(TrimBlanks(v));
    }
  }
  if (!o.discovery && ini.Read("Monitor", "Discovery", v) && !TrimBlanks(v).empty()) {
    std::string prefix;
    std::string why;
    if (!ParseDiscoveryPrefix(v, prefix, why)) {
      error = "[Monitor] Discovery " + why;
      return false;
    }
    o.discovery = prefix;
  }
  return true;
}

}  // namespace

bool ApplyMonitorSection(const IniFile& ini, MonitorOptions& o, std::string& error) {
  std::string v;
  std::string why;
  auto has = [&](const char* key) { return ini.Read("Monitor", key, v) && !v.empty(); };
  auto fail = [&](const char* key, const std::string& message) {
    error = std::string("[Monitor] ") + key + " " + message;
    return false;
  };
  if (!o.adapters && has("Adapters")) {
    AdapterSelection s;
    if (!ParseAdapters(v, s, why)) {
      return fail("Adapters", why);
    }
    o.adapters = s;
  }
  if (!o.timeout && has("Timeout")) {
    double s = 0;
    if (!ParseSecondsValue(v, kMinTimeout, true, kMaxTimeout, s)) {
      return fail("Timeout", "needs a number of seconds (at least 0.001, at most 3600)");
    }
    o.timeout = s;
  }
  if (!o.listen && has("Listen")) {
    ListenAddress a;
    if (!ParseListen(v, a, why)) {
      return fail("Listen", why);
    }
    o.listen = a;
  }
  if (!o.mqtt && has("Mqtt")) {
    MqttTarget m;
    if (!ParseMqttUrl(v, m, why)) {
      return fail("Mqtt", why);
    }
    o.mqtt = m;
  }
  if (!o.csvDir && has("CsvDir")) {
    o.csvDir = v;
  }
  if (!o.mqttCredentials && has("MqttCredentials")) {
    o.mqttCredentials = v;
  }
  if (!ApplyFeatureKeys(ini, o, error)) {
    return false;
  }
  return true;
}

bool ReadCredentialsFile(const std::string& path, MqttCredentials& out, std::string& error,
                         std::string& warning) {
  std::string text;
  if (ReadWholeFile(path, text) != FileRead::Ok) {
    error = "cannot read the MQTT credentials file " + path;
    return false;
  }
  MqttCredentials c;
  bool haveUser = false;
  std::size_t at = 0;
  int lineNo = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string_view whole = std::string_view(text).substr(at, end - at);
    if (!whole.empty() && whole.back() == '\r') {
      whole.remove_suffix(1);  // only the line end goes from a password
    }
    const std::string_view line = TrimBlanks(whole);
    at = end + 1;
    ++lineNo;
    if (line.empty() || line.front() == '#') {
      continue;
    }
    const std::size_t eq = line.find('=');
    const std::string_view key =
        eq == std::string_view::npos ? line : TrimBlanks(line.substr(0, eq));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : TrimBlanks(line.substr(eq + 1));
    if (eq != std::string_view::npos && key == "username") {
      c.username = std::string(value);
      haveUser = !value.empty();
    } else if (eq != std::string_view::npos && key == "password") {
      // Every character after the "=", blanks included.
      c.password = std::string(whole.substr(whole.find('=') + 1));
    } else {
      // The line may be a password written without its key: never repeat it.
      error = path + ":" + std::to_string(lineNo) + ": expected username=... or password=...";
      return false;
    }
  }
  if (!haveUser) {
    error = path + ": no username=... line";
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    warning = path + " may be read by other users (chmod 600 it)";
  }
  out = c;
  return true;
}

double DefaultTimeout(std::int32_t baudRate) {
  const double lineTime = std::chrono::duration<double>(ScanWait(baudRate)).count();
  return std::max(1.0, 2 * lineTime);
}

}  // namespace tq4::monitor
