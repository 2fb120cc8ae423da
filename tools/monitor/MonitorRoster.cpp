// The monitor's view of the roster, and its writer (see MonitorRoster.h).
#include "monitor/MonitorRoster.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "platform/Cp1251.h"
#include "platform/DateTime.h"

namespace tq4::monitor {

namespace {

// Seconds since 1970 (UTC) of the roster's times, "2027-01-05T03:55:46.021+01:00"
// (the fraction, the offset or "Z" may be missing: then local is taken as
// UTC); nullopt for anything else.
std::optional<double> UtcSeconds(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, n = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &sec, &n) != 6 ||
      n != 19 || mo < 1 || mo > 12 || d < 1 || d > 31) {
    return std::nullopt;
  }
  // Days from 1970-01-01 of the date (the civil calendar's rule).
  const int yy = y - (mo <= 2 ? 1 : 0);
  const int era = (yy >= 0 ? yy : yy - 399) / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  double t = (static_cast<double>(era) * 146097 + doe - 719468) * 86400 + h * 3600 + mi * 60 + sec;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    const std::size_t digits = text.find_first_not_of("0123456789", at + 1);
    t += std::atof(text.substr(at, digits - at).c_str());
    at = digits == std::string::npos ? text.size() : digits;
  }
  int oh = 0, om = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-') &&
      std::sscanf(text.c_str() + at + 1, "%2d:%2d", &oh, &om) == 2) {
    t -= (text[at] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
  }
  return t;
}

// Drops each sighting that a later one of the same serial makes moot (none
// of a replacement between them), so that changes a roster that cannot be
// written keeps stay as many as the adapters.
template <class Changes>
void DropOlderSightings(Changes& changes) {
  std::set<std::uint16_t> later;
  for (auto it = changes.end(); it != changes.begin();) {
    --it;
    if (!it->replaced.empty()) {
      later.clear();
    } else if (!later.insert(it->seen.serial).second) {
      it = changes.erase(it);
    }
  }
}

}  // namespace

MonitorRoster::MonitorRoster(std::string path, std::string port, std::int32_t baud, bool write)
    : path_(std::move(path)), port_(std::move(port)), baud_(baud), write_(write) {}

MonitorRoster::~MonitorRoster() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (writer_.joinable()) {
    writer_.join();
  }
}

void MonitorRoster::Say(const std::string& text) const {
  if (OnMessage) {
    OnMessage(text);
  }
}

std::optional<std::uint16_t> MonitorRoster::SerialOf(const std::string& text) {
  unsigned serial = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, serial, 16);
  if (r.ec != std::errc() || r.ptr != end || serial > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(serial);
}

bool MonitorRoster::Refresh() {
  FileKey key;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    key.present = true;
    key.dev = st.st_dev;
    key.ino = st.st_ino;
    key.size = st.st_size;
    key.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  if (looked_ && key == key_) {
    return false;
  }
  looked_ = true;
  key_ = key;
  if (!ReadRoster(path_, entries_)) {
    entries_.clear();
    if (!unreadableSaid_) {
      unreadableSaid_ = true;
      Say("the roster " + path_ +
          " cannot be read (a folder, a FIFO, too large or no access); no labels");
    }
  } else {
    unreadableSaid_ = false;
  }
  // What the file does not hold yet holds all the same.
  const std::uint64_t written = written_.load();
  while (!unwritten_.empty() && unwritten_.front().id <= written) {
    unwritten_.pop_front();
  }
  for (const Change& c : unwritten_) {
    Apply(c);
  }
  return true;
}

RosterEntry* MonitorRoster::FindMutable(std::uint16_t serial) {
  for (RosterEntry& e : entries_) {
    if (SerialOf(e.serial) == serial) {
      return &e;
    }
  }
  return nullptr;
}

const RosterEntry* MonitorRoster::Find(std::uint16_t serial) const {
  return const_cast<MonitorRoster*>(this)->FindMutable(serial);
}

std::string MonitorRoster::Label(std::uint16_t serial) const {
  const RosterEntry* e = Find(serial);
  return e == nullptr ? std::string() : SettingsUtf8(e->label);
}

std::string MonitorRoster::Location(std::uint16_t serial) const {
  const RosterEntry* e = Find(serial);
  return e == nullptr ? std::string() : SettingsUtf8(e->location);
}

void MonitorRoster::Seen(std::uint16_t serial, std::uint8_t address, Clock::time_point now,
                         std::optional<std::uint16_t> status, std::optional<long> replyMs) {
  if (!write_) {
    return;  // not the roster's: a run that leaves nothing behind
  }
  const auto had = noted_.find({serial, address});
  if (had != noted_.end() && now - had->second < kNoteEvery) {
    return;
  }
  noted_[{serial, address}] = now;
  Queue({0, {serial, address, baud_, port_, status, replyMs}, "", ""});
}

std::optional<RosterEntry> MonitorRoster::Replaced(std::uint16_t serial,
                                                   std::uint8_t address) const {
  std::optional<RosterEntry> old = FindReplacement(entries_, port_, address, serial);
  const std::optional<std::uint16_t> oldSerial = old ? SerialOf(old->serial) : std::nullopt;
  if (!oldSerial) {
    return std::nullopt;
  }
  // One that answers elsewhere on this line (a clone of its configuration)
  // is not gone.
  for (const auto& [who, at] : noted_) {
    if (who.first == *oldSerial && who.second != address) {
      return std::nullopt;
    }
  }
  // One the roster has is new here only when it was seen here alone, first
  // after the other one was last seen: else it moved here, or came back.
  if (const RosterEntry* own = Find(serial); own != nullptr) {
    if (!own->address.empty() &&
        (own->address != std::to_string(address) || !RosterOnPort(*own, port_))) {
      return std::nullopt;
    }
    const std::optional<double> firstSeen = UtcSeconds(own->firstSeen);
    const std::optional<double> oldLastSeen = UtcSeconds(old->lastSeen);
    if (firstSeen && oldLastSeen && *firstSeen <= *oldLastSeen) {
      return std::nullopt;
    }
  }
  return old;
}

void MonitorRoster::Replace(const RosterEntry& old, std::uint16_t serial) {
  Queue({0, {serial, 0, baud_, port_}, old.serial, ""});
}

std::uint16_t MonitorRoster::FirstSerial(std::uint16_t serial) const {
  std::uint16_t first = serial;
  std::set<std::uint16_t> visited{serial};
  for (const RosterEntry* e = Find(serial); e != nullptr && !e->replaces.empty();) {
    const std::optional<std::uint16_t> before = SerialOf(e->replaces);
    if (!before || !visited.insert(*before).second) {
      break;  // no number, or a loop someone typed
    }
    first = *before;
    e = Find(*before);
  }
  return first;
}

void MonitorRoster::Apply(const Change& c) {
  const RosterSighting& s = c.seen;
  if (c.replaced.empty()) {
    RosterEntry* e = FindMutable(s.serial);
    if (e == nullptr) {
      e = &entries_.emplace_back();
      e->serial = RosterSerial(s.serial);
    }
    e->address = std::to_string(s.address);
    e->baud = std::to_string(s.baud);
    e->port = s.port;
    if (e->firstSeen.empty()) {
      e->firstSeen = c.when;
    }
    e->lastSeen = c.when;
    return;
  }
  const std::optional<std::uint16_t> oldSerial = SerialOf(c.replaced);
  RosterEntry* old = oldSerial ? FindMutable(*oldSerial) : nullptr;
  if (old == nullptr) {
    return;
  }
  old->replacedBy = RosterSerial(s.serial);
  const RosterEntry was = *old;
  RosterEntry* e = FindMutable(s.serial);
  if (e == nullptr) {
    e = &entries_.emplace_back();
    e->serial = RosterSerial(s.serial);
    e->address = was.address;
    e->baud = was.baud;
    e->port = was.port;
  }
  // A text typed for the new one is never overwritten.
  for (const auto& [to, from] :
       {std::pair{&e->label, &was.label}, {&e->location, &was.location}, {&e->note, &was.note}}) {
    if (to->empty()) {
      *to = *from;
    }
  }
  e->replaces = was.serial;
}

void MonitorRoster::Queue(Change c) {
  c.id = nextId_++;
  c.when = FormatIso8601(NowWithOffset());
  Apply(c);
  unwritten_.push_back(c);
  DropOlderSightings(unwritten_);
  if (!write_) {
    return;  // holds for this run only
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(c));
    if (!writer_.joinable()) {
      writer_ = std::thread([this] { WriteLoop(); });
    }
  }
  cv_.notify_all();
}

std::string MonitorRoster::Write(const std::vector<Change>& changes) const {
  const std::string when = FormatIso8601(NowWithOffset());
  std::vector<RosterSighting> seen;
  const auto flush = [&] {
    std::string why = NoteInRoster(path_, seen, when);
    seen.clear();
    return why;
  };
  for (const Change& c : changes) {
    if (c.replaced.empty()) {
      seen.push_back(c.seen);
      continue;
    }
    // The sightings before it first, in their order.
    if (std::string why = flush(); !why.empty()) {
      return why;
    }
    if (std::string why = CarryOver(path_, c.replaced, c.seen.serial, when); !why.empty()) {
      return why;
    }
  }
  return flush();
}

void MonitorRoster::WriteLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {
      return;  // stopping, and everything is written
    }
    // Changes a failed write left go first, with the new ones.
    std::vector<Change> changes = std::exchange(retry_, {});
    changes.insert(changes.end(), queue_.begin(), queue_.end());
    queue_.clear();
    DropOlderSightings(changes);
    lock.unlock();
    const std::string failure = Write(changes);
    if (failure.empty()) {
      written_.store(changes.back().id);
    } else {
      retry_ = std::move(changes);
    }
    if (failure != lastFailure_) {
      Say(failure.empty() ? "the roster " + path_ + " is written again"
                          : "the roster " + path_ + " is not written: " + failure);
      lastFailure_ = failure;
    }
    lock.lock();
  }
}

}  // namespace tq4::monitor
