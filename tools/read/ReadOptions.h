// tq4-read's options: what the command line asks for, and its exit codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tq4::read {

// Exit codes; also listed in the help text.
constexpr int kExitOk = 0;
constexpr int kExitTimeout = 1;
constexpr int kExitDeviceError = 2;
constexpr int kExitBadAnswer = 3;
constexpr int kExitSetRefused = 4;
constexpr int kExitPortNotOpened = 5;
constexpr int kExitTargetInUse = 6;
constexpr int kExitNotConfirmed = 7;
constexpr int kExitSetUnanswered = 8;
constexpr int kExitDamaged = 9;
constexpr int kExitUsage = 64;
constexpr int kExitConfigUnreadable = 66;
constexpr int kExitLogNotWritten = 74;

// The longest interval between readouts, in seconds, for --interval and for
// the stored Interval alike.
constexpr double kMaxInterval = 1e6;

struct Options {
  std::optional<std::string> port;
  std::optional<std::int32_t> baud;
  std::optional<std::uint8_t> adapter;
  std::optional<std::uint8_t> computer;
  long count = 1;
  std::optional<double> interval;
  bool csv = false;
  bool calc = false;
  bool rates = false;
  bool readAddress = false;
  std::optional<std::uint16_t> setAddress;
  std::optional<std::uint8_t> oldAddress;
  std::optional<std::string> config;
  std::optional<double> timeout;
  std::optional<std::string> log;
  bool scan = false;
  bool find = false;
  bool first = false;
  std::optional<std::string> inventory;
  std::optional<std::uint8_t> from;
  std::optional<std::uint8_t> to;
  std::optional<long> waitMs;
  bool findBus = false;
  bool use = false;                  // --find-bus --use
  std::optional<std::string> ports;  // --ports LIST
  bool commission = false;
  std::optional<std::string> label;  // --commission --label TEXT
};

// Says a usage error on stderr; returns kExitUsage.
int Usage(const std::string& message);

// Fills `o` from the arguments; returns -1 to go on, or an exit code.
int ParseArguments(int argc, char** argv, Options& o);

}  // namespace tq4::read
