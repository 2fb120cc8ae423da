// The monitor's view of the roster, and its writer (see MonitorRoster.h).
#include "monitor/MonitorRoster.h"

#include <sys/stat.h>

#include <charconv>
#include <set>
#include <utility>

#include "platform/Cp1251.h"
#include "platform/DateTime.h"

namespace tq4::monitor {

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

void MonitorRoster::Seen(std::uint16_t serial, std::uint8_t address, Clock::time_point now) {
  const auto had = noted_.find(serial);
  if (had != noted_.end() && had->second.address == address && now - had->second.at < kNoteEvery) {
    return;
  }
  noted_[serial] = {address, now};
  Queue({0, {serial, address, baud_, port_}, ""});
}

std::optional<RosterEntry> MonitorRoster::Replaced(std::uint16_t serial,
                                                   std::uint8_t address) const {
  std::optional<RosterEntry> old = FindReplacement(entries_, port_, address, serial);
  if (!old) {
    return std::nullopt;
  }
  // An adapter the roster has elsewhere moved here: it replaces none.
  if (const RosterEntry* own = Find(serial);
      own != nullptr && !own->address.empty() &&
      (own->address != std::to_string(address) || !RosterOnPort(*own, port_))) {
    return std::nullopt;
  }
  return old;
}

void MonitorRoster::Replace(const RosterEntry& old, std::uint16_t serial) {
  noted_[serial] = {};  // noted anew after the replacement
  Queue({0, {serial, 0, baud_, port_}, old.serial});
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
  Apply(c);
  unwritten_.push_back(c);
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
