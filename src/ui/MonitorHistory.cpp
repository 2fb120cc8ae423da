// Reading tq4-monitor's day files into the Counters window.
#include "ui/MonitorHistory.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tq4 {

namespace {

int Column(const std::vector<std::string>& header, std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

template <typename T>
bool Number(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end;
}

bool IsDayFileName(const std::string& name) {
  // tq4-YYYY-MM-DD.csv
  if (name.size() != 18 || name.rfind("tq4-", 0) != 0 || name.substr(14) != ".csv") {
    return false;
  }
  for (std::size_t i = 4; i < 14; ++i) {
    if ((i == 8 || i == 11) ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> SplitCsvLine(std::string_view line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        out.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.emplace_back();
    } else if (c != '\r') {
      out.back() += c;
    }
  }
  return out;
}

std::optional<TLocalDateTime> ParseIso8601(std::string_view text, double* utcSeconds) {
  // 2027-01-05T10:00:01.000+01:00 (29 characters; "Z" for UTC also taken)
  TDateTimeParts p;
  int ms = 0;
  int oh = 0;
  int om = 0;
  char sign = 0;
  const std::string s(text);
  const bool withOffset =
      s.size() == 29 &&
      std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &p.year, &p.month, &p.day,
                  &p.hour, &p.minute, &p.second, &ms, &sign, &oh, &om) == 10 &&
      (sign == '+' || sign == '-');
  const bool utc = !withOffset && s.size() == 24 && s.back() == 'Z' &&
                   std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d", &p.year, &p.month, &p.day,
                               &p.hour, &p.minute, &p.second, &ms) == 7;
  if (!withOffset && !utc) {
    return std::nullopt;
  }
  if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31 || p.hour > 23 || p.minute > 59 ||
      p.second > 60 || oh > 23 || om > 59) {
    return std::nullopt;
  }
  p.msec = ms;
  if (utcSeconds != nullptr) {
    // From the parts, not from the day fraction: exact to the millisecond.
    const double days = EncodeDateTime({p.year, p.month, p.day, 0, 0, 0, 0}) - 25569.0;
    const int offset = (sign == '-' ? -1 : 1) * (oh * 60 + om);
    *utcSeconds =
        days * 86400.0 + p.hour * 3600 + (p.minute - offset) * 60 + p.second + ms / 1000.0;
  }
  TLocalDateTime out;
  out.value = EncodeDateTime(p);
  out.utcOffsetMinutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
  return out;
}

std::optional<DayFileLine> ParseDayFileLine(std::string_view line,
                                            const std::vector<std::string>& header) {
  const std::vector<std::string> f = SplitCsvLine(line);
  const auto field = [&](std::string_view name) -> const std::string* {
    const int i = Column(header, name);
    return i >= 0 && static_cast<std::size_t>(i) < f.size() ? &f[static_cast<std::size_t>(i)]
                                                            : nullptr;
  };
  const std::string* time = field("time");
  const std::string* outcome = field("outcome");
  if (time == nullptr || outcome == nullptr || *time == "time") {
    return std::nullopt;
  }
  double seconds = 0;
  const std::optional<TLocalDateTime> wall = ParseIso8601(*time, &seconds);
  if (!wall) {
    return std::nullopt;
  }
  DayFileLine out;
  if (const std::string* port = field("port")) {
    out.port = *port;
  }
  if (const std::string* address = field("address"); address != nullptr && !address->empty()) {
    if (!Number(*address, out.address)) {
      return std::nullopt;
    }
  }
  out.readout.wall = *wall;
  out.readout.time = seconds;
  if (*outcome == "OK") {
    std::array<std::uint32_t, kCounterSeries> counters{};
    for (std::size_t k = 0; k < kCounterSeries; ++k) {
      const std::string* c = field("counter" + std::to_string(k + 1));
      if (c == nullptr || !Number(*c, counters[k])) {
        return std::nullopt;
      }
    }
    out.readout.counters = counters;
    for (std::size_t j = 0; j < kChannelSeries; ++j) {
      double v = 0;
      const std::string* c = field("channel" + std::to_string(j + 1));
      if (c != nullptr && !c->empty() && Number(*c, v)) {
        out.readout.channels[j] = v;
      }
    }
  }
  return out;
}

std::optional<std::string> NewestDayFile(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string best;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(folder), ec)) {
    const std::string n = e.path().filename().string();
    if (IsDayFileName(n) && n > best && e.is_regular_file(ec)) {
      best = n;
    }
  }
  if (best.empty()) {
    return std::nullopt;
  }
  return (fs::path(folder) / best).string();
}

MonitorHistory::MonitorHistory(std::string path, std::string port, std::optional<int> address)
    : path_(std::move(path)), port_(std::move(port)), address_(address) {}

std::optional<std::string> MonitorHistory::Newer() const {
  namespace fs = std::filesystem;
  const fs::path current(path_);
  const std::string name = current.filename().string();
  if (!IsDayFileName(name)) {
    return std::nullopt;
  }
  std::error_code ec;
  std::string best = name;
  for (const fs::directory_entry& e : fs::directory_iterator(current.parent_path(), ec)) {
    const std::string n = e.path().filename().string();
    if (IsDayFileName(n) && n > best) {
      best = n;
    }
  }
  if (best == name) {
    return std::nullopt;
  }
  return (current.parent_path() / best).string();
}

std::size_t MonitorHistory::ReadFrom(CountersModel& model, bool& readable) {
  // Only a regular file: a folder reads as nothing, and a FIFO would hold
  // the window until something writes to it.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(path_), ec)) {
    readable = false;
    return 0;
  }
  std::ifstream in(std::filesystem::path(path_), std::ios::binary);
  readable = static_cast<bool>(in);
  if (!in) {
    return 0;
  }
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t taken = 0;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    const std::string_view line(text.data() + start, end - start);
    if (header_.empty() || line.rfind("time,", 0) == 0) {
      header_ = SplitCsvLine(line);
      continue;
    }
    const std::optional<DayFileLine> d = ParseDayFileLine(line, header_);
    if (!d) {
      continue;
    }
    if (d->address >= 0 && std::find(adapters_.begin(), adapters_.end(),
                                     DayFileAdapter{d->port, d->address}) == adapters_.end()) {
      adapters_.push_back({d->port, d->address});
    }
    // The first answered line's port (a failed line has no address to go with it).
    if (port_.empty() && d->address >= 0) {
      port_ = d->port;
    }
    if (!address_ && d->address >= 0 && d->port == port_) {
      address_ = d->address;
    }
    // A failed readout has no address: it is the port's.
    if (d->port == port_ && (d->address < 0 || !address_ || d->address == *address_)) {
      model.Take(d->readout);
      ++taken;
    }
  }
  offset_ += start;  // a line not yet whole is read next time
  return taken;
}

std::size_t MonitorHistory::Poll(CountersModel& model, bool* readable) {
  bool ok = true;
  std::size_t taken = ReadFrom(model, ok);
  if (const std::optional<std::string> next = Newer()) {
    path_ = *next;
    offset_ = 0;
    header_.clear();
    taken += ReadFrom(model, ok);
  }
  if (readable != nullptr) {
    *readable = ok;
  }
  return taken;
}

}  // namespace tq4
