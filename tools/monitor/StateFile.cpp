// The state file: its text form, its check sum, and its atomic replacement.
#include "monitor/StateFile.h"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <string_view>
#include <vector>

#include "app/IniFile.h"

namespace tq4::monitor {

namespace {

constexpr std::string_view kMagic = "tq4-monitor state 1";
constexpr std::size_t kMaxStateBytes = 1U << 20;

std::uint64_t Fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string Hex16(std::uint64_t v) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    const std::size_t space = line.find(' ');
    if (space != 0) {
      words.push_back(line.substr(0, space));
    }
    if (space == std::string_view::npos) {
      break;
    }
    line.remove_prefix(space + 1);
  }
  return words;
}

template <class T>
bool Number(std::string_view text, T& value, int base = 10) {
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && res.ec == std::errc() && res.ptr == text.data() + text.size();
}

}  // namespace

std::string StateFilePath(const std::string& dir, const std::string& port) {
  std::string name;
  for (const char c : port) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.';
    name += plain ? c : '_';
  }
  while (!name.empty() && name.front() == '_') {
    name.erase(0, 1);
  }
  std::string path = dir;
  if (!path.empty() && path.back() != '/') {
    path += '/';
  }
  return path + "tq4-state-" + name + ".txt";
}

std::string FormatState(const std::string& port, const StoredState& state) {
  std::string body = std::string(kMagic) + "\nport " + port + "\n";
  for (const auto& [address, s] : state) {
    char serial[8];
    std::snprintf(serial, sizeof serial, "%04X", static_cast<unsigned>(s.serial));
    body += "adapter " + std::to_string(address) + " " + serial;
    for (const std::uint32_t v : s.raw) {
      body += " " + std::to_string(v);
    }
    for (const std::uint64_t v : s.totals) {
      body += " " + std::to_string(v);
    }
    for (const std::uint64_t v : s.resets) {
      body += " " + std::to_string(v);
    }
    body += "\n";
  }
  return body + "end " + std::to_string(state.size()) + " " + Hex16(Fnv1a(body)) + "\n";
}

bool ParseState(const std::string& text, const std::string& port, StoredState& out,
                std::string& why) {
  const std::string_view all = text;
  // The end line is the last line; everything before it is checked by the sum.
  if (all.empty() || all.back() != '\n') {
    why = "it is cut short";
    return false;
  }
  const std::size_t endAt = all.rfind('\n', all.size() - 2);
  const std::string_view body =
      endAt == std::string_view::npos ? std::string_view() : all.substr(0, endAt + 1);
  const auto end = Words(all.substr(body.size(), all.size() - body.size() - 1));
  if (body.substr(0, kMagic.size() + 1) != std::string(kMagic) + "\n") {
    why = "it is not a state file of this version";
    return false;
  }
  std::size_t count = 0;
  if (end.size() != 3 || end[0] != "end" || !Number(end[1], count)) {
    why = "it is cut short";
    return false;
  }
  if (end[2] != Hex16(Fnv1a(body))) {
    why = "its check sum does not match (changed or damaged)";
    return false;
  }
  StoredState state;
  std::size_t at = kMagic.size() + 1;
  bool portSeen = false;
  while (at < body.size()) {
    const std::size_t nl = body.find('\n', at);
    const std::string_view line = body.substr(at, nl - at);
    at = nl + 1;
    if (!portSeen) {
      if (line.substr(0, 5) != "port " || line.substr(5) != port) {
        why = "it belongs to another port";
        return false;
      }
      portSeen = true;
      continue;
    }
    const auto w = Words(line);
    StoredSeries s;
    unsigned address = 0;
    bool ok = w.size() == 3 + 24 && w[0] == "adapter" && Number(w[1], address) && address <= 254 &&
              w[2].size() == 4 && Number(w[2], s.serial, 16);
    for (std::size_t k = 0; ok && k < 8; ++k) {
      ok = Number(w[3 + k], s.raw[k]) && Number(w[11 + k], s.totals[k]) &&
           Number(w[19 + k], s.resets[k]) && s.totals[k] >= s.raw[k];
    }
    if (!ok || state.count(static_cast<std::uint8_t>(address)) != 0) {
      why = "it has a malformed line";
      return false;
    }
    state[static_cast<std::uint8_t>(address)] = s;
  }
  if (!portSeen || state.size() != count) {
    why = "it is incomplete";
    return false;
  }
  out = std::move(state);
  return true;
}

StateLoad LoadState(const std::string& path, const std::string& port, StoredState& out,
                    std::string& why) {
  std::string text;
  switch (ReadWholeFile(path, text)) {
    case FileRead::Missing:
      return StateLoad::Missing;
    case FileRead::Failed:
      why = "it cannot be read (not a regular file, too large, or no access)";
      return StateLoad::Unusable;
    case FileRead::Ok:
      break;
  }
  if (text.size() > kMaxStateBytes) {
    why = "it is larger than 1 MB";
    return StateLoad::Unusable;
  }
  return ParseState(text, port, out, why) ? StateLoad::Loaded : StateLoad::Unusable;
}

bool SaveState(const std::string& path, const std::string& port, const StoredState& state) {
  return ReplaceFile(path, FormatState(port, state));
}

}  // namespace tq4::monitor
