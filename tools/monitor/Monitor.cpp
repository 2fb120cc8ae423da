// The polling loop: rounds, back-off of down adapters and of a lost port, the
// slow scan, and the counter totals.
#include "monitor/Monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "app/AppState.h"
#include "app/rcfile.h"
#include "link/ConsoleHost.h"
#include "link/DeviceCommands.h"
#include "link/PortOpenFailure.h"
#include "platform/Cp1251.h"
#include "port/Port_new.h"

namespace tq4::monitor {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kAdapterBackoffCap = 60s;
constexpr auto kPortBackoffCap = 30s;
// The slow scan asks one more address at most this often (ProbePeriod).
constexpr auto kProbeEvery = 250ms;

// The headless host of the device commands, made to stop: a closing monitor
// ends a waiting exchange (as a time-out) and a pause at once.
class MonitorHost : public ConsoleHost {
 public:
  explicit MonitorHost(const std::atomic<bool>& stop) : stop_(stop) {}
  bool Closing() const override { return stop_.load(); }
  void Pause(std::chrono::milliseconds duration) override {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, duration, [this] { return stop_.load(); });
  }
  void WakeUp() override {
    ConsoleHost::WakeUp();
    const std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
  }

 private:
  const std::atomic<bool>& stop_;
  std::mutex mutex_;
  std::condition_variable cv_;
};

std::string SerialText(std::uint16_t serial) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(serial));
  return buf;
}

std::int64_t UnixMs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string Seconds(Clock::duration d) {
  const double s = std::chrono::duration<double>(d).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", s);
  return buf;
}

}  // namespace

const char* OutcomeLabel(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return "ok";
    case Outcome::Timeout:
      return "timeout";
    case Outcome::DeviceError:
      return "device_error";
    case Outcome::BadFormat:
      return "bad_format";
    case Outcome::PortLocked:
      return "port_locked";
  }
  return "timeout";
}

struct Monitor::Impl {
  explicit Impl(const std::atomic<bool>& stop) : host(stop), commands(host, port, state) {}
  MonitorHost host;
  TPort port;
  TAppState state;
  DeviceCommands commands;
};

Monitor::Monitor(MonitorSettings settings, std::vector<MonitorSink*> sinks)
    : settings_(std::move(settings)),
      sinks_(std::move(sinks)),
      impl_(std::make_unique<Impl>(stop_)) {
  impl_->port.Settings().SetPortName(settings_.port);
  impl_->port.Settings().SetBaudRate(settings_.baud);
  impl_->port.OnReceiveData = [this](const std::string& data) {
    impl_->commands.PortReceiveData(data);
  };
  impl_->commands.ReadoutTimeout = settings_.timeout;
  calculator_ = std::make_unique<Calculator>(settings_.expressions, true);
  calculator_->OnError = [this](const std::string& text) { Say(text); };
  probePeriod_ = ProbePeriod(settings_.baud);
}

Monitor::~Monitor() { impl_->port.Close(); }

Clock::duration Monitor::Backoff(int failures, Clock::duration cap) {
  Clock::duration d = 1s;
  for (int i = 1; i < failures && d < cap; ++i) {
    d *= 2;
  }
  return std::min(d, cap);
}

Clock::duration Monitor::ProbePeriod(std::int32_t baudRate) {
  return std::max<Clock::duration>(kProbeEvery, 2 * ScanWait(baudRate));
}

void Monitor::Say(const std::string& text) {
  if (OnMessage) {
    OnMessage(text);
  } else {
    std::cerr << "tq4-monitor: " << text << "\n";
  }
}

void Monitor::Stop() {
  {
    const std::lock_guard<std::mutex> lock(waitMutex_);
    stop_.store(true);
  }
  waitCv_.notify_all();
  impl_->host.WakeUp();
}

bool Monitor::SleepUntil(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(waitMutex_);
  waitCv_.wait_until(lock, until, [this] { return stop_.load(); });
  return !stop_.load();
}

void Monitor::AddAdapter(std::uint8_t address) {
  Adapter a;
  a.address = address;
  if (const auto own = settings_.adapters.intervals.find(address);
      own != settings_.adapters.intervals.end()) {
    a.interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(own->second));
  }
  if (settings_.adapters.scan) {
    // Found ones are polled in the order of their addresses.
    const auto at = std::find_if(adapters_.begin(), adapters_.end(),
                                 [address](const Adapter& x) { return x.address > address; });
    adapters_.insert(at, a);
  } else {
    adapters_.push_back(a);
  }
  for (MonitorSink* sink : sinks_) {
    sink->AdapterAdded(settings_.port, address);
  }
}

void Monitor::Report(const Sample& s) { pending_.push_back(s); }

void Monitor::Publish() {
  // The totals about to go out are on the disk first: a monitor killed at
  // any moment restarts from them, never from older ones below them.
  SaveStateFile();
  for (const Sample& s : pending_) {
    for (MonitorSink* sink : sinks_) {
      sink->Readout(s);
    }
  }
  pending_.clear();
}

bool Monitor::OpenPort() {
  TPort& port = impl_->port;
  if (port.Active()) {
    return true;
  }
  port.Reopen();
  if (port.Active()) {
    if (!lastPortError_.empty()) {
      Say("port " + settings_.port + " open again");
    }
    lastPortError_.clear();
    return true;
  }
  // "no such port: /dev/ttyUSB7", said once while the reason stays the same.
  const std::string why = PortOpenFailureText(port.LastOpenError(), settings_.port);
  if (why != lastPortError_) {
    Say(why + "; trying again, at most every " + Seconds(kPortBackoffCap));
  }
  lastPortError_ = why;
  return false;
}

Outcome Monitor::ReadOne(Adapter& a, bool& sent) {
  sent = false;
  AppConfig.AdapterAddr = a.address;
  impl_->host.SetStatusText(1, "");
  Sample s;
  s.time = std::chrono::system_clock::now();
  s.port = settings_.port;
  s.address = a.address;
  const TReadout r = impl_->commands.Readout();
  const bool portLocked = impl_->host.StatusText(1) == "Port locked";
  switch (r.outcome) {
    case TReadout::Ok:
      // A reply naming another address is not this adapter's.
      s.outcome = r.address == a.address ? Outcome::Ok : Outcome::BadFormat;
      break;
    case TReadout::DeviceError:
      s.outcome = Outcome::DeviceError;
      s.errorCode = r.errorCode;
      break;
    case TReadout::BadAnswer:
      s.outcome = Outcome::BadFormat;
      break;
    default:
      // A port that went away during the wait tells nothing about the adapter.
      s.outcome = portLocked || !impl_->port.Active() ? Outcome::PortLocked : Outcome::Timeout;
      break;
  }
  // A wait cut short by Stop is no finding about the adapter.
  if (stop_.load() && !s.Replied()) {
    return s.outcome;
  }
  sent = s.outcome != Outcome::PortLocked;
  if (s.Replied()) {
    s.ioTime = static_cast<double>(r.elapsed);
  }
  if (s.outcome == Outcome::Timeout) {
    if (a.failures++ == 0) {
      Say("adapter " + std::to_string(a.address) +
          (a.serial ? " (SN=" + SerialText(*a.serial) + ")" : std::string()) +
          " does not answer; trying again after 1 s, 2 s, 4 s ... at most " +
          Seconds(kAdapterBackoffCap));
    }
    a.retryAt = Clock::now() + Backoff(a.failures, kAdapterBackoffCap);
  } else if (s.Replied()) {
    if (a.failures > 0 && a.serial) {
      Say("adapter " + std::to_string(a.address) + " answers again");
    }
    a.failures = 0;
  }
  if (s.outcome == Outcome::Ok) {
    // The first answer since start: the totals kept for this address go on
    // when the same adapter answers there.
    std::optional<std::uint16_t> previous = a.serial;
    const auto now = Clock::now();
    if (const auto kept = stored_.find(a.address); !a.serial && kept != stored_.end()) {
      if (kept->second.serial == r.serial) {
        for (std::size_t k = 0; k < a.counters.size(); ++k) {
          a.counters[k].Restore(kept->second.raw[k], kept->second.totals[k],
                                kept->second.resets[k]);
        }
        // The stored values were read at the file's time stamp, before the
        // restart; the time since then weighs a drop. Not known (an older
        // file, a clock set back): as if just read, so that the drop is
        // weighed by the absolute bound alone.
        const std::int64_t readAt = kept->second.readAtMs;
        const std::int64_t wallNow = UnixMs(s.time);
        a.lastOk =
            now - (readAt > 0 && wallNow > readAt ? std::chrono::milliseconds(wallNow - readAt)
                                                  : std::chrono::milliseconds(0));
        a.serial = r.serial;
        Say("adapter " + std::to_string(a.address) + ": SN=" + SerialText(r.serial) +
            "; its totals go on from the state file");
      } else {
        previous = kept->second.serial;
      }
    }
    if (!a.serial || *a.serial != r.serial) {
      s.newSeries = true;
      s.previousSerial = previous;
      s.replacement = TakeOver(a, r.serial, r.counters, previous);
      if (!s.replacement) {
        a.counters = {};
        Say("adapter " + std::to_string(a.address) + ": SN=" + SerialText(r.serial) +
            (previous ? " (was SN=" + SerialText(*previous) + "; new series)" : std::string()));
      }
      a.serial = r.serial;
    }
    // The seconds since the last answered readout weigh a drop (CounterTotal).
    const double since = std::chrono::duration<double>(now - a.lastOk).count();
    a.lastOk = now;
    for (std::size_t k = 0; k < a.counters.size(); ++k) {
      a.counters[k].Update(r.counters[k], since);
      s.raw[k] = r.counters[k];
      s.totals[k] = a.counters[k].Total();
      s.resets[k] = a.counters[k].Resets();
    }
    s.status = r.status;
    s.channels = calculator_->Evaluate(s.raw, s.totals);
    KeepState(a, s.time);
  }
  s.serial = a.serial;
  s.firstSerial = a.serial;
  if (roster_ && s.serial) {
    s.firstSerial = roster_->FirstSerial(*s.serial);
    s.label = roster_->Label(*s.serial);
    s.location = roster_->Location(*s.serial);
    if (s.outcome == Outcome::Ok) {
      roster_->Seen(*s.serial, s.address, Clock::now(), s.status, std::lround(s.ioTime * 1000));
    }
  }
  Report(s);
  return s.outcome;
}

bool Monitor::TakeOver(Adapter& a, std::uint16_t serial, const std::array<std::uint32_t, 8>& raw,
                       const std::optional<std::uint16_t>& previous) {
  const std::optional<RosterEntry> old =
      roster_ ? roster_->Replaced(serial, a.address) : std::nullopt;
  if (!old) {
    return false;
  }
  roster_->Replace(*old, serial);
  // The totals of the adapter replaced, where they are the ones known here
  // (this run's, or the state file's), are closed: the new adapter's first
  // values go on from them, a reset counted. Its pulses before it came here
  // are not this place's.
  std::string totals = "; its totals start anew (those of SN=" + old->serial + " are not known)";
  if (previous && MonitorRoster::SerialOf(old->serial) == previous) {
    const auto kept = stored_.find(a.address);
    for (std::size_t k = 0; k < a.counters.size(); ++k) {
      std::uint64_t total = 0;
      std::uint64_t resets = 0;
      if (a.serial) {
        total = a.counters[k].Total();
        resets = a.counters[k].Resets();
      } else if (kept != stored_.end()) {
        total = kept->second.totals[k];
        resets = kept->second.resets[k];
      }
      a.counters[k].Restore(raw[k], total, resets + 1);
    }
    totals = "; its totals go on from those of SN=" + old->serial + ", a reset counted";
  } else {
    a.counters = {};
  }
  const std::string label = SettingsUtf8(old->label);
  Say("adapter " + std::to_string(a.address) + ": SN=" + SerialText(serial) +
      " answers where SN=" + old->serial + (label.empty() ? std::string() : " (" + label + ")") +
      " was: this replaces SN=" + old->serial + "; its label, location and note go over" + totals);
  return true;
}

Clock::time_point Monitor::DueAt(const Adapter& a) const {
  Clock::time_point due{};
  if (a.failures > 0) {
    due = a.retryAt;
  }
  if (a.started && a.interval > Clock::duration::zero()) {
    due = std::max(due, a.lastStart + a.interval);
  }
  return due;
}

void Monitor::LoadStateFile() {
  const std::string& path = settings_.stateFile;
  if (path.empty()) {
    return;
  }
  std::string why;
  switch (LoadState(path, settings_.port, stored_, why)) {
    case StateLoad::Loaded:
      Say("totals of " + std::to_string(stored_.size()) + " adapter(s) read from " + path);
      break;
    case StateLoad::Missing:
      Say("no state file " + path + " yet; the totals start fresh");
      break;
    case StateLoad::Unusable: {
      stored_.clear();
      // Kept aside for a look, not overwritten by the next save.
      const std::string aside = SetStateFileAside(path);
      const bool kept = !aside.empty();
      Say("the state file " + path + " is not used: " + why + "; the totals start fresh" +
          (kept ? " (the file is kept as " + aside + ")" : std::string()));
      break;
    }
  }
}

void Monitor::KeepState(const Adapter& a, std::chrono::system_clock::time_point readAt) {
  if (settings_.stateFile.empty() || !a.serial) {
    return;
  }
  StoredSeries next;
  next.serial = *a.serial;
  for (std::size_t k = 0; k < a.counters.size(); ++k) {
    next.raw[k] = a.counters[k].Raw();
    next.totals[k] = a.counters[k].Total();
    next.resets[k] = a.counters[k].Resets();
  }
  StoredSeries& kept = stored_[a.address];
  // Only a change of the counters makes a save: the time alone does not.
  next.readAtMs = kept.readAtMs;
  if (kept != next) {
    next.readAtMs = UnixMs(readAt);
    kept = next;
    stateDirty_ = true;
  }
}

void Monitor::SaveStateFile() {
  if (settings_.stateFile.empty() || !stateDirty_) {
    return;
  }
  const bool saved = SaveState(settings_.stateFile, settings_.port, stored_);
  stateDirty_ = !saved;
  if (saved == stateSaveFailing_) {
    stateSaveFailing_ = !saved;
    Say(saved ? "the state file " + settings_.stateFile + " is written again"
              : "cannot write the state file " + settings_.stateFile +
                    " (no access, or disk full); trying again");
  }
}

bool Monitor::InitialScan() {
  TScanRequest request;
  request.from = 0;
  request.to = 254;
  request.Cancelled = [this] { return stop_.load(); };
  Say("scanning addresses 0..254 of " + settings_.port);
  const TScanResult r = impl_->commands.ScanAdapters(request);
  if (r.outcome != TScanResult::Done) {
    return false;
  }
  std::string found;
  for (const TProbe& p : r.answers) {
    if (p.outcome == TProbe::Found || p.outcome == TProbe::DeviceError) {
      AddAdapter(p.address);
      found += (found.empty() ? "" : ", ") + std::to_string(p.address);
    } else if (p.outcome == TProbe::Damaged) {
      damagedSaid_[p.address] = true;
      Say(ScanLine(p) + "; not polled");
    }
  }
  Say(found.empty() ? "no adapter answers; asking again one address a second"
                    : "polling adapters " + found);
  scanned_ = true;
  lastProbe_ = Clock::now();
  return true;
}

bool Monitor::ScanOneMore() {
  const auto now = Clock::now();
  if (now - lastProbe_ < probePeriod_ || adapters_.size() >= 255) {
    return false;
  }
  lastProbe_ = now;
  for (int tries = 0; tries < 255; ++tries) {
    const auto address = static_cast<std::uint8_t>(nextProbe_);
    nextProbe_ = (nextProbe_ + 1) % 255;
    const bool polled = std::any_of(adapters_.begin(), adapters_.end(),
                                    [address](const Adapter& a) { return a.address == address; });
    if (polled) {
      continue;
    }
    const TProbe p =
        impl_->commands.Probe(address, ScanWait(settings_.baud), [this] { return stop_.load(); });
    if (p.outcome == TProbe::Found || p.outcome == TProbe::DeviceError) {
      Say("adapter found at " + std::to_string(address) + "; polling it");
      AddAdapter(address);
    } else if (p.outcome == TProbe::Damaged && !damagedSaid_[address]) {
      damagedSaid_[address] = true;
      Say(ScanLine(p) + "; not polled");
    }
    return true;
  }
  return false;
}

bool Monitor::IdleUntil(Clock::time_point until) {
  if (!settings_.adapters.scan || !scanned_) {
    return SleepUntil(until);
  }
  const auto probeWait = ScanWait(settings_.baud);
  for (;;) {
    const auto probeAt = std::max(lastProbe_ + probePeriod_, Clock::now());
    // A probe starts only when it ends before the next round is due.
    if (probeAt + probeWait >= until || adapters_.size() >= 255) {
      return SleepUntil(until);
    }
    if (!SleepUntil(probeAt)) {
      return false;
    }
    if (!impl_->port.Active() || !ScanOneMore()) {
      return SleepUntil(until);
    }
  }
}

void Monitor::Run() {
  LoadStateFile();
  if (!settings_.rosterFile.empty()) {
    roster_ = std::make_unique<MonitorRoster>(settings_.rosterFile, settings_.port, settings_.baud,
                                              settings_.rosterWrite);
    roster_->OnMessage = [this](const std::string& text) { Say(text); };
  }
  if (!settings_.adapters.scan) {
    for (const std::uint8_t address : settings_.adapters.addresses) {
      AddAdapter(address);
    }
  }
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(settings_.interval));
  while (!stop_.load()) {
    const auto start = Clock::now();
    RoundInfo round;
    if (roster_) {
      roster_->Refresh();
    }
    if (!OpenPort()) {
      // Nothing reaches the line: every adapter misses this round.
      for (const Adapter& a : adapters_) {
        Sample s;
        s.time = std::chrono::system_clock::now();
        s.port = settings_.port;
        s.address = a.address;
        s.outcome = Outcome::PortLocked;
        s.serial = a.serial;
        Report(s);
      }
      Publish();
      const auto delay = Backoff(++portFailures_, kPortBackoffCap);
      SleepUntil(start + std::max(interval, delay));
      continue;
    }
    portFailures_ = 0;
    if (settings_.adapters.scan && !scanned_) {
      if (!InitialScan()) {
        continue;  // stopped, or the port went away: the next round retries
      }
    }
    bool lostPort = false;
    for (Adapter& a : adapters_) {
      if (stop_.load()) {
        break;
      }
      if (lostPort) {
        Sample s;
        s.time = std::chrono::system_clock::now();
        s.port = settings_.port;
        s.address = a.address;
        s.outcome = Outcome::PortLocked;
        s.serial = a.serial;
        Report(s);
        continue;
      }
      if (Clock::now() < DueAt(a)) {
        continue;
      }
      a.lastStart = Clock::now();
      a.started = true;
      bool sent = false;
      lostPort = ReadOne(a, sent) == Outcome::PortLocked;
      round.readouts += sent ? 1 : 0;
    }
    Publish();
    if (stop_.load()) {
      break;
    }
    if (settings_.adapters.scan && !lostPort) {
      ScanOneMore();
    }
    const auto end = Clock::now();
    round.duration = end - start;
    auto next = start + interval;
    if (interval > Clock::duration::zero() && end > next) {
      round.overrun = true;
      next = end;
    }
    if (round.readouts == 0) {
      // Nothing was due (every adapter waits to be retried, or none is known
      // yet): sleep until the first one is, instead of turning rounds empty.
      auto wake = start + std::max(interval, probePeriod_);
      for (const Adapter& a : adapters_) {
        wake = std::min(wake, std::max(DueAt(a), end));
      }
      next = std::max(next, wake);
    }
    for (MonitorSink* sink : sinks_) {
      sink->RoundFinished(settings_.port, round);
    }
    IdleUntil(next);
  }
  Publish();
  for (MonitorSink* sink : sinks_) {
    sink->Stopping();
  }
  impl_->port.Close();
  roster_.reset();  // the last sightings written
}

}  // namespace tq4::monitor
