// The command-line convention of the console tools (tq4-read, tq4-monitor,
// tq4-devsim), on CLI11: GNU long options with the value after "=" or as the
// next argument, short options where a tool gives them ("-p PORT", "-pPORT"),
// "--" to end the options, -h/--help and -V/--version. An option given twice
// takes its last value; a flag takes no value. A usage error is one line, with
// a hint at the closest option when there is one ("unknown option '--prot';
// did you mean '--port'?"), and exit status 64.
//
// Each tool declares its options on a CLI::App with the helpers below and
// keeps, beside them, only what the values mean and how they are checked.
// The help text stays each tool's own, grouped as it reads best.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace tq4::cli {

inline constexpr int kExitUsage = 64;

// An app for `program` ("tq4-read") with -h/--help and -V/--version, whose
// version line is "<program> <version>".
void Prepare(CLI::App& app, const std::string& version);

// Adds an option that takes one value, kept as the text given (the last one
// when it is given twice); Given() says whether it was on the command line.
// `names` as CLI11 takes them ("-p,--port").
CLI::Option* Text(CLI::App& app, const std::string& names, std::string& value);
// Adds an option that may be given again and again, each value kept in turn.
CLI::Option* TextList(CLI::App& app, const std::string& names, std::vector<std::string>& values);
// Adds a flag.
CLI::Option* Flag(CLI::App& app, const std::string& names, bool& value);
// Whether an option was given.
inline bool Given(const CLI::Option* option) { return option->count() > 0; }

struct Parsed {
  enum class Action : std::uint8_t { Run, Help, Version, Usage };
  Action action = Action::Run;
  std::string text;  // Version: the version line; Usage: the error, one line
};

// Parses `args` (the arguments after the program name, in order).
Parsed Parse(CLI::App& app, const std::vector<std::string>& args);
Parsed Parse(CLI::App& app, int argc, const char* const* argv);

// The hint for an unknown option `name` ("--prot"): "; did you mean '--port'?",
// or nothing when no option is close.
std::string Hint(const CLI::App& app, const std::string& name);

}  // namespace tq4::cli
