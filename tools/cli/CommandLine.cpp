// The console tools' command line on CLI11, and its usage errors.
#include "cli/CommandLine.h"

#include <algorithm>
#include <cctype>

namespace tq4::cli {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The edits (insert, delete, change, swap of neighbours) from `a` to `b`.
std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) {
    d[i][0] = i;
  }
  for (std::size_t j = 0; j <= b.size(); ++j) {
    d[0][j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Every name of the app's options as typed: "--port", "-p".
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* o : app.get_options()) {
    for (const std::string& l : o->get_lnames()) {
      names.push_back("--" + l);
    }
    for (const std::string& s : o->get_snames()) {
      names.push_back("-" + s);
    }
  }
  return names;
}

// The option's name as the user knows it: its long name.
std::string NameOf(const CLI::Option* o) {
  return o->get_lnames().empty() ? "-" + o->get_snames().front() : "--" + o->get_lnames().front();
}

std::string Usage(CLI::App& app, const CLI::ParseError& e) {
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    for (std::string arg : app.remaining()) {
      if (arg == "--") {
        continue;
      }
      if (arg.size() > 1 && arg[0] == '-') {
        arg = arg.substr(0, arg.find('='));
        return "unknown option '" + arg + "'" + Hint(app, arg);
      }
      return "unexpected argument '" + arg + "' (every value belongs to an option)";
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    // CLI11 names the option first: "--baud: 1 required TEXT missing", or
    // "csv was given a disallowed flag override".
    for (const CLI::Option* o : app.get_options()) {
      for (const std::string& l : o->get_lnames()) {
        for (const std::string& form : {"--" + l + ":", l + " "}) {
          if (what.rfind(form, 0) == 0) {
            const bool flag = what.find("flag override") != std::string::npos;
            return NameOf(o) + (flag ? " takes no value" : " needs a value");
          }
        }
      }
    }
  }
  return what;
}

}  // namespace

void Prepare(CLI::App& app, const std::string& version) {
  app.set_help_flag("-h,--help");
  app.set_version_flag("-V,--version", app.get_name() + " " + version);
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

CLI::Option* Text(CLI::App& app, const std::string& names, std::string& value) {
  return app.add_option(names, value);
}

CLI::Option* TextList(CLI::App& app, const std::string& names, std::vector<std::string>& values) {
  // One value per appearance: "--add-adapter 7,0x2222" stays one text.
  return app.add_option(names, values)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->expected(1);
}

CLI::Option* Flag(CLI::App& app, const std::string& names, bool& value) {
  return app.add_flag(names, value)->disable_flag_override();
}

Parsed Parse(CLI::App& app, const std::vector<std::string>& args) {
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  Parsed p;
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    p.action = Parsed::Action::Help;
  } catch (const CLI::CallForVersion& e) {
    p.action = Parsed::Action::Version;
    p.text = e.what();
  } catch (const CLI::ParseError& e) {
    p.action = Parsed::Action::Usage;
    p.text = Usage(app, e);
  }
  return p;
}

Parsed Parse(CLI::App& app, int argc, const char* const* argv) {
  return Parse(app, std::vector<std::string>(argv + 1, argv + argc));
}

std::string Hint(const CLI::App& app, const std::string& name) {
  const std::string lower = Lower(name);
  const std::string core = name.substr(std::min(name.find_first_not_of('-'), name.size()));
  std::string best;
  std::size_t bestDistance = 3;
  std::size_t prefixed = 0;
  std::string prefixOf;
  for (const std::string& candidate : OptionNames(app)) {
    if (Lower(candidate) == lower) {
      return "; did you mean '" + candidate + "'?";
    }
    if (name.rfind("--", 0) != 0 || candidate.rfind("--", 0) != 0) {
      continue;  // a short option is hinted at only for a change of case
    }
    const std::size_t d = Distance(lower, Lower(candidate));
    if (d < bestDistance && d * 3 <= core.size()) {
      bestDistance = d;
      best = candidate;
    }
    if (core.size() >= 2 && candidate.rfind(name, 0) == 0) {
      ++prefixed;
      prefixOf = candidate;
    }
  }
  if (best.empty() && prefixed == 1) {
    best = prefixOf;
  }
  return best.empty() ? std::string() : "; did you mean '" + best + "'?";
}

}  // namespace tq4::cli
