// The monitor's view of the roster, and its writer (see MonitorRoster.h).
#include "monitor/MonitorRoster.h"

#include <sys/stat.h>

#include <charconv>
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
  entries_.clear();
  std::vector<RosterEntry> entries;
  if (!ReadRoster(path_, entries)) {
    if (!unreadableSaid_) {
      unreadableSaid_ = true;
      Say("the roster " + path_ +
          " cannot be read (a folder, a FIFO, too large or no access); no labels");
    }
    return true;
  }
  unreadableSaid_ = false;
  for (RosterEntry& e : entries) {
    unsigned serial = 0;
    const char* end = e.serial.data() + e.serial.size();
    const auto r = std::from_chars(e.serial.data(), end, serial, 16);
    if (r.ec == std::errc() && r.ptr == end && serial <= 0xFFFF) {
      entries_[static_cast<std::uint16_t>(serial)] = std::move(e);
    }
  }
  return true;
}

const RosterEntry* MonitorRoster::Find(std::uint16_t serial) const {
  const auto it = entries_.find(serial);
  return it == entries_.end() ? nullptr : &it->second;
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
  if (!write_) {
    return;
  }
  const auto had = noted_.find(serial);
  if (had != noted_.end() && had->second.address == address && now - had->second.at < kNoteEvery) {
    return;
  }
  noted_[serial] = {address, now};
  Queue({serial, address, baud_, port_});
}

void MonitorRoster::Queue(const RosterSighting& s) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(s);
    if (!writer_.joinable()) {
      writer_ = std::thread([this] { WriteLoop(); });
    }
  }
  cv_.notify_all();
}

void MonitorRoster::WriteLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {
      return;  // stopping, and everything is written
    }
    // Sightings a failed write left go with the next ones.
    std::vector<RosterSighting> seen = std::exchange(retry_, {});
    seen.insert(seen.end(), queue_.begin(), queue_.end());
    queue_.clear();
    lock.unlock();
    const std::string failure = NoteInRoster(path_, seen, FormatIso8601(NowWithOffset()));
    if (!failure.empty()) {
      retry_ = std::move(seen);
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
