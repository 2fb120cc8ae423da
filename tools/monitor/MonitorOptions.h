// What tq4-monitor is told to do: the command line, the [Monitor] section of
// the settings file, and the MQTT credentials file. Parsing only; nothing here
// opens a port or a socket.
//
// The settings file is the window's tq4_cfg.ini (or the file of --config): its
// [LINK] and [Request] keys give the port, the baud rate, the computer address
// and the interval as they do for tq4-read, and its [Monitor] section may hold
// the monitor's own options under the names Adapters, Timeout, Listen, Mqtt,
// CsvDir, MqttCredentials, MqttCaFile, MqttCert, MqttKey, Discovery,
// StateDir and WebConfig (and Channel1..Channel5, read/Calculation.h; Counter1..Counter8,
// HaDiscovery.h). Options on the command line win over the file.
//
// Plain functions and value types; no threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq4 {
class IniFile;
}

namespace tq4::monitor {

// Where --mqtt points: mqtt://HOST[:PORT]/PREFIX, or mqtts:// for TLS
// (port 8883 by default).
struct MqttTarget {
  std::string host;
  int port = 1883;
  std::string prefix;  // topic prefix without a trailing "/"; "tq4" when the URL has none
  bool tls = false;    // mqtts://
  bool operator==(const MqttTarget&) const = default;
};

// --listen HOST:PORT, as the HTTP server takes it ("127.0.0.1:10474").
struct ListenAddress {
  std::string host;  // an IPv4 address
  int port = 0;
  std::string ServerText() const;  // "127.0.0.1:10474"
  bool operator==(const ListenAddress&) const = default;
};

// The adapters to poll: a list of addresses, or "scan".
// An address may carry an interval of its own: "3,7@60,9" reads 7 every 60
// seconds (at the earliest in the first round after that), 3 and 9 in every
// round; "scan,7@60" scans and reads 7, when found, every 60 seconds.
struct AdapterSelection {
  bool scan = false;
  std::vector<std::uint8_t> addresses;       // in the order given, each once
  std::map<std::uint8_t, double> intervals;  // address -> seconds
  bool operator==(const AdapterSelection&) const = default;
};

// Options given on the command line or in the [Monitor] section; an empty
// optional is "not given".
struct MonitorOptions {
  std::optional<std::string> config;
  std::optional<std::string> port;
  std::optional<std::int32_t> baud;
  std::optional<AdapterSelection> adapters;
  std::optional<double> interval;
  std::optional<double> timeout;
  std::optional<ListenAddress> listen;
  std::optional<MqttTarget> mqtt;
  std::optional<std::string> csvDir;
  std::optional<std::string> mqttCredentials;  // file with the MQTT user name and password
  // TLS (mqtts://): the CA certificates to trust (else the system's), and the
  // client's own certificate and key.
  std::optional<std::string> mqttCaFile;
  std::optional<std::string> mqttCert;
  std::optional<std::string> mqttKey;
  // Home Assistant discovery under this topic prefix ("homeassistant").
  std::optional<std::string> discovery;
  // Where the totals are kept across restarts; without it, under
  // $XDG_STATE_HOME/tq4-monitor (DefaultStateDir) unless `noState`.
  std::optional<std::string> stateDir;
  // --no-state: no state kept anywhere (a run that leaves nothing behind).
  bool noState = false;
  // The metrics' web configuration (TLS, basic auth; WebConfig.h).
  std::optional<std::string> webConfig;
};

// The state directory of a monitor started without one:
// $XDG_STATE_HOME/tq4-monitor, or ~/.local/state/tq4-monitor when that is not
// set (or not an absolute path). Empty when neither XDG_STATE_HOME nor HOME
// gives one.
std::string DefaultStateDir(const char* xdgStateHome, const char* home);

// Outcome of parsing the command line.
struct CommandLine {
  enum class Action : std::uint8_t { Run, Help, Version, Usage };
  Action action = Action::Run;
  std::string error;  // Usage: what is wrong, one line; Version: the version line
  MonitorOptions options;
};

// The longest interval between round starts, and the longest time-out, in
// seconds (the bounds of tq4-read's --interval and --timeout).
inline constexpr double kMaxInterval = 1e6;
inline constexpr double kMaxTimeout = 3600;
// The shortest time-out: below a millisecond no reply can come.
inline constexpr double kMinTimeout = 0.001;

// The environment variable that may name the MQTT credentials file.
inline constexpr const char* kCredentialsVariable = "TQ4_MQTT_CREDENTIALS";

// Parses the arguments after the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Parsers of single values, shared by the command line and the settings file.
// Each returns false and sets `error` (a sentence naming `what`) on a bad value.
bool ParseAdapters(const std::string& text, AdapterSelection& out, std::string& error);
bool ParseListen(const std::string& text, ListenAddress& out, std::string& error);
bool ParseMqttUrl(const std::string& text, MqttTarget& out, std::string& error);
// A discovery topic prefix: not empty, no wildcard; a trailing "/" is dropped.
bool ParseDiscoveryPrefix(const std::string& text, std::string& out, std::string& error);
// What makes `prefix` unfit to begin MQTT topics ("with a wildcard (+ or
// #)"), or empty when it is fit: it must be valid UTF-8 without control
// characters, hold no NUL, "+" or "#", not begin with "$" and leave room
// for the rest of a topic. Both prefixes (--mqtt, --discovery) are checked
// with it at start, so that the broker never refuses a topic of ours later.
std::string TopicPrefixFault(std::string_view prefix);
inline constexpr std::size_t kMaxTopicPrefix = 60000;
bool ParseSecondsValue(const std::string& text, double min, bool minIncluded, double max,
                       double& out);

// Fills the options not given on the command line from the [Monitor] section
// of `ini`. Returns false and sets `error` ("[Monitor] Timeout: ...") on a bad
// value.
bool ApplyMonitorSection(const IniFile& ini, MonitorOptions& options, std::string& error);

// MQTT user name and password.
struct MqttCredentials {
  std::string username;
  std::string password;
};

// Reads a credentials file: "username=NAME" and "password=SECRET" lines; blank
// lines and lines starting with "#" are skipped; blanks around the key and
// the user name are removed, while the password is every character after its
// "=" up to the line end (spaces are kept; only the line end, LF or CR LF,
// goes). False with `error` when the file cannot be read or
// has no user name. `warning` is set (the file stays usable) when users other
// than the owner may read it. The password never appears in `error`.
bool ReadCredentialsFile(const std::string& path, MqttCredentials& out, std::string& error,
                         std::string& warning);

// The default time-out of one readout at `baudRate`: 1 s, or twice the line
// time of a reply at low rates.
double DefaultTimeout(std::int32_t baudRate);

}  // namespace tq4::monitor
