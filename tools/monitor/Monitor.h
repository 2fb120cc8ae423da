// The polling loop of tq4-monitor: rounds of readouts of every adapter on one
// line, through the same device commands as the window and tq4-read, with the
// 64-bit counter totals kept per adapter. What each readout found goes to the
// sinks (Prometheus metrics, MQTT, CSV files), which must not wait for
// anything slow: the loop runs on the calling thread and a sink that blocks
// holds up the line.
//
//   - A round reads each adapter in turn. The next round starts `interval`
//     seconds after this one started; a round that takes longer is followed at
//     once and counted as an overrun.
//   - An adapter that does not answer is down; it is tried again after 1, 2,
//     4 ... seconds (at most 60) so that it does not eat every round, while the
//     others go on.
//   - A port that cannot be opened (missing, held by another program, no
//     access) or that went away is tried again at the next round, after 1, 2,
//     4 ... seconds (at most 30); each such round counts a port_locked readout
//     for every adapter.
//   - With a scan, every address is asked once at start (when the port first
//     opens) and the adapters that answer are polled; while polling, the slow
//     scan asks the addresses that did not answer in turn, one every
//     ProbePeriod, in the line's idle time between rounds (a probe starts only
//     when it ends before the next round is due) or, when rounds leave no idle
//     time, one at the end of a round. An adapter found there joins the rounds.
//     So a new adapter is found within one pass: 255 x ProbePeriod while the
//     rounds leave idle time (64 s at 19200 baud and above, 66 s at 9600).
//   - A changed serial number at an address starts new totals (a new series),
//     unless the new adapter replaces the one the roster had there
//     (MonitorRoster::Replaced): then the old totals are closed and the new
//     adapter's go on from them, a reset counted on each counter, its first
//     raw values the starting point, so that no total goes back; the label,
//     location and note go over to it in the roster. (The monitor's channels
//     and counter names are the settings', for every adapter: nothing of
//     them is kept by serial.)
//   - An adapter given an interval of its own (AdapterSelection::intervals)
//     is read in the first round that starts at least that long after its
//     last readout began; the others in every round.
//   - After each answered readout the calculated channels (Expr1..Expr5,
//     read/Calculation.h) are evaluated with X1..X8 and T1..T8.
//   - With a state file, the totals of each address go on across restarts:
//     the file is read at start and written after each round whose totals
//     changed, before the round's readouts go to the sinks (StateFile.h).
//     So no total is published that the file does not hold (unless the save
//     fails, which is said, and the readouts still go out), and a monitor
//     killed at any moment goes on from the last published totals, never
//     below them. The first readout at an address whose serial matches the
//     stored one applies the wrap and reset rule against the stored raw
//     value, over the time since the stored value was read (the file's
//     clock time); another serial there is a new series.
//   - With a roster, each readout carries the label and location the roster
//     gives the adapter's serial (read again when the file changes, looked at
//     once a round), and the adapters that answer are noted in it
//     (MonitorRoster.h).
//   - The readouts of a round reach the sinks together at the round's end
//     (in their order), and on stop.
//
// Threads: Run on one thread (it is the device commands' main thread); Stop
// from any thread, also from a signal-handling thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "counter/CounterTotal.h"
#include "monitor/MonitorOptions.h"
#include "monitor/MonitorRoster.h"
#include "monitor/StateFile.h"
#include "read/Calculation.h"

namespace tq4::monitor {

// How one readout ended; the label is the metrics' "outcome".
enum class Outcome : std::uint8_t { Ok, Timeout, DeviceError, BadFormat, PortLocked };
inline constexpr std::array<Outcome, 5> kOutcomes = {
    Outcome::Ok, Outcome::Timeout, Outcome::DeviceError, Outcome::BadFormat, Outcome::PortLocked};
// "ok", "timeout", "device_error", "bad_format", "port_locked".
const char* OutcomeLabel(Outcome outcome);

// One readout of one adapter.
struct Sample {
  std::chrono::system_clock::time_point time;  // when the readout started
  std::string port;
  std::uint8_t address = 0;
  Outcome outcome = Outcome::Timeout;
  // The serial number of the reply (Ok), else the last one known at the address.
  std::optional<std::uint16_t> serial;
  // Ok only: the serial differs from the one known before (or is the first one
  // seen), so the totals start anew; `previousSerial` is the one it replaces.
  bool newSeries = false;
  std::optional<std::uint16_t> previousSerial;
  // Ok, newSeries only: the adapter replaces `previousSerial` (the roster
  // says another one was at its address), and its totals go on from that
  // one's.
  bool replacement = false;
  // The serial whose ids (Home Assistant's) the adapter keeps: the first of
  // its chain of replacements (MonitorRoster::FirstSerial), else `serial`.
  std::optional<std::uint16_t> firstSerial;
  // Ok only: raw counters, their totals and reset counts, and the status word.
  std::array<std::uint32_t, 8> raw{};
  std::array<std::uint64_t, 8> totals{};
  std::array<std::uint64_t, 8> resets{};
  std::uint16_t status = 0;
  // Ok only: the calculated channels; empty where the expression is empty or
  // failed.
  ChannelValues channels{};
  // Seconds from the request to the reply, when one came (Ok, DeviceError,
  // BadFormat); 0 otherwise.
  double ioTime = 0;
  std::uint8_t errorCode = 0;  // DeviceError
  // What the roster says of the adapter with `serial` (UTF-8; "" for none).
  std::string label;
  std::string location;
  bool Replied() const {
    return outcome == Outcome::Ok || outcome == Outcome::DeviceError ||
           outcome == Outcome::BadFormat;
  }
};

// One finished round.
struct RoundInfo {
  std::chrono::steady_clock::duration duration{};
  int readouts = 0;  // readouts sent on the line this round (port_locked ones excluded)
  bool overrun = false;
};

// Where the monitor's findings go. Called on the monitor's thread.
class MonitorSink {
 public:
  virtual ~MonitorSink() = default;
  // `address` joins the rounds: listed at start or found by a scan.
  virtual void AdapterAdded(const std::string& port, std::uint8_t address) {
    (void)port;
    (void)address;
  }
  virtual void Readout(const Sample& sample) = 0;
  virtual void RoundFinished(const std::string& port, const RoundInfo& round) {
    (void)port;
    (void)round;
  }
  // Run is about to return: the last lines, the last messages.
  virtual void Stopping() {}
};

struct MonitorSettings {
  std::string port;
  std::int32_t baud = 4800;
  AdapterSelection adapters;
  double interval = 2;  // seconds between round starts
  double timeout = 1;   // seconds to wait for each reply
  // Expr1..Expr5 of [Calculation]; all empty: no channels.
  std::array<std::string, kChannelCount> expressions{};
  // The state file of the totals (StateFile.h); empty: none.
  std::string stateFile;
  // The roster (MonitorRoster.h): its labels name the adapters, and the
  // adapters that answer are noted in it unless `rosterWrite` is false.
  // Empty: none.
  std::string rosterFile;
  bool rosterWrite = true;
};

class Monitor {
 public:
  Monitor(MonitorSettings settings, std::vector<MonitorSink*> sinks);
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Polls until Stop; the port is closed (and its lock released) on return,
  // after every sink's Stopping.
  void Run();
  // Ends Run soon: a readout on the line is abandoned (and not reported), a
  // wait ends at once. Thread-safe, idempotent.
  void Stop();
  bool Stopping() const { return stop_.load(); }

  // Told of the monitor's doings worth a line in a service log: the port
  // lost or back, an adapter down or back, scan results. Called on Run's
  // thread; stderr when not set.
  std::function<void(const std::string&)> OnMessage;

  // The retry delay after `failures` consecutive failures (1, 2, 4 ... s,
  // at most `cap`).
  static std::chrono::steady_clock::duration Backoff(int failures,
                                                     std::chrono::steady_clock::duration cap);
  // How often the slow scan asks one more address at `baudRate`: 0.25 s, or
  // twice a probe's wait when that is longer, so that probes take at most half
  // of the idle line.
  static std::chrono::steady_clock::duration ProbePeriod(std::int32_t baudRate);

 private:
  struct Impl;
  struct Adapter {
    std::uint8_t address = 0;
    std::optional<std::uint16_t> serial;
    std::array<CounterTotal, 8> counters;
    int failures = 0;  // consecutive readouts without an answer
    std::chrono::steady_clock::time_point retryAt{};
    // Its own interval (0: every round) and when its last readout started.
    std::chrono::steady_clock::duration interval{};
    std::chrono::steady_clock::time_point lastStart{};
    bool started = false;
    std::chrono::steady_clock::time_point lastOk{};  // the last answered readout
  };

  void Say(const std::string& text);
  // Waits until `until` or Stop; false when stopping.
  bool SleepUntil(std::chrono::steady_clock::time_point until);
  void AddAdapter(std::uint8_t address);
  Outcome ReadOne(Adapter& a, bool& sent);
  // `serial` answers at `a` where the roster had another adapter: it
  // replaces that one, its totals going on from `previous`'s (the serial
  // known at the address) when that is the one replaced; false when it
  // replaces none. `raw`: its first counter values.
  bool TakeOver(Adapter& a, std::uint16_t serial, const std::array<std::uint32_t, 8>& raw,
                const std::optional<std::uint16_t>& previous);
  // Keeps `s` for the sinks; Publish writes the state file when due and
  // then hands every kept sample to them.
  void Report(const Sample& s);
  void Publish();
  bool OpenPort();
  // When `a` is to be read next (retry after failures, its own interval).
  std::chrono::steady_clock::time_point DueAt(const Adapter& a) const;
  // The state file: read at start; the totals of an answered readout kept
  // for it (read at `readAt`); written when they changed.
  void LoadStateFile();
  void KeepState(const Adapter& a, std::chrono::system_clock::time_point readAt);
  void SaveStateFile();
  bool InitialScan();
  // Asks one more address when a probe is due; false when none was asked.
  bool ScanOneMore();
  // Waits until `until` or Stop, asking more addresses meanwhile (slow scan);
  // false when stopping.
  bool IdleUntil(std::chrono::steady_clock::time_point until);

  MonitorSettings settings_;
  std::vector<MonitorSink*> sinks_;
  std::unique_ptr<Impl> impl_;
  std::vector<Adapter> adapters_;
  std::atomic<bool> stop_{false};
  std::mutex waitMutex_;
  std::condition_variable waitCv_;

  int portFailures_ = 0;
  std::string lastPortError_;
  bool scanned_ = false;
  int nextProbe_ = 0;  // next address the slow scan asks
  std::chrono::steady_clock::duration probePeriod_{};
  std::chrono::steady_clock::time_point lastProbe_{};
  std::map<std::uint8_t, bool> damagedSaid_;

  std::unique_ptr<Calculator> calculator_;
  StoredState stored_;  // what the state file holds, and the totals since
  bool stateDirty_ = false;
  bool stateSaveFailing_ = false;
  std::vector<Sample> pending_;  // readouts not yet handed to the sinks
  std::unique_ptr<MonitorRoster> roster_;
};

}  // namespace tq4::monitor
