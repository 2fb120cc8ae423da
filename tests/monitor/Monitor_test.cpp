// The polling loop against the simulator on a pseudo-terminal: rounds, down
// adapters, a lost port, a changed serial, wrapping and reset counters, the
// scan, and how fast Stop ends it. Every wait is on a condition with a
// deadline.
#include "monitor/Monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "../TestTime.h"
#include "devsim/Simulator.h"

namespace tq4::monitor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Keeps what the monitor reports.
class Recorder : public MonitorSink {
 public:
  struct Entry {
    Sample sample;
    Clock::time_point at;
  };
  void AdapterAdded(const std::string& /*port*/, std::uint8_t address) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    added_.push_back(address);
    cv_.notify_all();
  }
  void Readout(const Sample& s) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({s, Clock::now()});
    cv_.notify_all();
  }
  void RoundFinished(const std::string& /*port*/, const RoundInfo& round) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    rounds_.push_back(round);
    cv_.notify_all();
  }
  void Stopping() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }

  // Waits until `done` holds for the entries; false after `timeout`.
  bool WaitFor(const std::function<bool(const std::vector<Entry>&)>& done,
               Clock::duration timeout = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, test::Scaled(timeout), [&] { return done(entries_); });
  }
  bool WaitForRounds(const std::function<bool(const std::vector<RoundInfo>&)>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, test::Scaled(20s), [&] { return done(rounds_); });
  }
  std::vector<Entry> Entries() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  std::vector<std::uint8_t> Added() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return added_;
  }
  bool Stopped() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
  std::vector<RoundInfo> rounds_;
  std::vector<std::uint8_t> added_;
  bool stopping_ = false;
};

// Readouts of `address` with `outcome` among `entries`.
std::size_t Count(const std::vector<Recorder::Entry>& entries, std::uint8_t address,
                  Outcome outcome) {
  return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
    return e.sample.address == address && e.sample.outcome == outcome;
  }));
}

// A monitor running on a thread of its own, stopped and joined when the test
// ends, whichever way it ends.
class Running {
 public:
  Running(const MonitorSettings& settings, Recorder& recorder) : monitor_(settings, {&recorder}) {
    monitor_.OnMessage = [this](const std::string& text) {
      const std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(text);
    };
    thread_ = std::thread([this] { monitor_.Run(); });
  }
  ~Running() { Stop(); }
  // Stops the monitor and returns how long Run took to return.
  Clock::duration Stop() {
    if (!thread_.joinable()) {
      return {};
    }
    const auto start = Clock::now();
    monitor_.Stop();
    thread_.join();
    return Clock::now() - start;
  }
  std::vector<std::string> Messages() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  Monitor monitor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

class MonitorLoop : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tq4_monitor_loop_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    options_.link = (dir_ / "tty").string();
    options_.address = 5;
    options_.serial = 0x1234;
    options_.counterRate = 1000;
    options_.others.push_back({7, 0x2222, 0xC000, 0});
  }
  void TearDown() override {
    sim_.reset();
    std::filesystem::remove_all(dir_);
  }
  devsim::Simulator& StartSim() {
    sim_ = std::make_unique<devsim::Simulator>(options_);
    sim_->Start();
    return *sim_;
  }
  MonitorSettings Settings(std::vector<std::uint8_t> addresses) const {
    MonitorSettings s;
    s.port = options_.link;
    s.baud = 19200;
    s.adapters.addresses = std::move(addresses);
    s.interval = 0.1;
    s.timeout = 0.2;
    return s;
  }
  // The same for tests that need every answer heard: a time-out that a reply
  // delayed by a loaded machine still meets.
  MonitorSettings Answering(std::vector<std::uint8_t> addresses) const {
    MonitorSettings s = Settings(std::move(addresses));
    s.timeout = 1;
    return s;
  }

  std::filesystem::path dir_;
  devsim::Options options_;
  std::unique_ptr<devsim::Simulator> sim_;
};

TEST_F(MonitorLoop, RoundsReadEveryAdapterAndOneThatIsDownWaitsItsTurn) {
  StartSim();
  Recorder rec;
  Running run(Answering({5, 7, 9}), rec);
  // Nobody is at 9. It is asked again after 1 s, then 2 s; the others go on.
  ASSERT_TRUE(rec.WaitFor([](const auto& e) { return Count(e, 9, Outcome::Timeout) >= 2; }));
  run.Stop();
  EXPECT_TRUE(rec.Stopped());
  const auto entries = rec.Entries();
  EXPECT_EQ(rec.Added(), (std::vector<std::uint8_t>{5, 7, 9}));
  // The first round reads 5, 7 and 9 in that order.
  ASSERT_GE(entries.size(), 3U);
  EXPECT_EQ(entries[0].sample.address, 5);
  EXPECT_EQ(entries[1].sample.address, 7);
  EXPECT_EQ(entries[2].sample.address, 9);
  const auto firstTimeout = std::find_if(entries.begin(), entries.end(),
                                         [](const auto& e) { return e.sample.address == 9; });
  const auto secondTimeout = std::find_if(firstTimeout + 1, entries.end(),
                                          [](const auto& e) { return e.sample.address == 9; });
  ASSERT_NE(secondTimeout, entries.end());
  EXPECT_GE(secondTimeout->at - firstTimeout->at, 900ms);  // 1 s back-off, less the round's start
  // Meanwhile the others were read round after round.
  const std::size_t between = static_cast<std::size_t>(std::count_if(
      firstTimeout, secondTimeout, [](const auto& e) { return e.sample.address == 5; }));
  EXPECT_GE(between, 3U);

  for (const auto& e : entries) {
    const Sample& s = e.sample;
    EXPECT_EQ(s.port, options_.link);
    if (s.address == 9) {
      EXPECT_EQ(s.outcome, Outcome::Timeout);
      EXPECT_FALSE(s.serial);
      continue;
    }
    ASSERT_EQ(s.outcome, Outcome::Ok);
    EXPECT_EQ(s.serial, s.address == 5 ? 0x1234 : 0x2222);
    EXPECT_EQ(s.status, 0xC000);
    EXPECT_GT(s.ioTime, 0.0);
    EXPECT_LT(s.ioTime, 1.0);  // within the time-out
    // Counter k grows by 1000 * k a second from 0: no wrap, no reset.
    for (std::size_t k = 0; k < 8; ++k) {
      EXPECT_EQ(s.totals[k], s.raw[k]);
      EXPECT_EQ(s.raw[k] % (1000 * (k + 1)), 0U);
      EXPECT_EQ(s.resets[k], 0U);
    }
  }
  // Each adapter's first answered readout starts its series; later ones do not.
  EXPECT_TRUE(entries[0].sample.newSeries);
  EXPECT_FALSE(entries[0].sample.previousSerial);
  EXPECT_FALSE(entries[3].sample.newSeries);
  const auto messages = run.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "adapter 9 does not answer; trying again after 1 s, 2 s, 4 s ... at most "
                      "60 s"),
            messages.end());
}

TEST_F(MonitorLoop, CountersThatWrapAndAreResetKeepTheirTotals) {
  options_.wrapInSeconds = 2;  // counter k starts 2000 * k below 2^32
  devsim::Simulator& sim = StartSim();
  Recorder rec;
  Running run(Answering({5}), rec);
  constexpr std::uint64_t k2p32 = 0x100000000ULL;
  // Past the wrap, and on until the raw value is well above 0.
  ASSERT_TRUE(rec.WaitFor(
      [](const auto& e) { return !e.empty() && e.back().sample.totals[0] >= k2p32 + 1000; }));
  const Sample beforeReset = rec.Entries().back().sample;
  sim.ResetCounters();
  ASSERT_TRUE(rec.WaitFor([](const auto& e) { return e.back().sample.resets[0] == 1; }));
  run.Stop();
  const auto entries = rec.Entries();
  // The first value was near the top; the totals never went back.
  EXPECT_GE(entries.front().sample.raw[0], 0xFFFFFFFFU - 2000);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    for (std::size_t k = 0; k < 8; ++k) {
      EXPECT_GE(entries[i].sample.totals[k], entries[i - 1].sample.totals[k]);
    }
  }
  // After the reset the total went on from the new raw value.
  const auto at = std::find_if(entries.begin(), entries.end(),
                               [](const auto& e) { return e.sample.resets[0] == 1; });
  ASSERT_NE(at, entries.begin());
  const Sample& last = (at - 1)->sample;
  EXPECT_GE(last.totals[0], beforeReset.totals[0]);
  EXPECT_EQ(at->sample.totals[0], last.totals[0] + at->sample.raw[0]);
  EXPECT_FALSE(at->sample.newSeries);  // same adapter, same series
}

TEST_F(MonitorLoop, AChangedSerialStartsANewSeries) {
  devsim::Simulator& sim = StartSim();
  Recorder rec;
  Running run(Answering({5}), rec);
  ASSERT_TRUE(rec.WaitFor([](const auto& e) {
    return !e.empty() && e.back().sample.totals[7] >= 16000;  // two seconds of counting
  }));
  sim.SetSerial(0x4321);
  sim.ResetCounters();  // a replaced adapter starts from 0
  ASSERT_TRUE(rec.WaitFor([](const auto& e) { return e.back().sample.serial == 0x4321; }));
  run.Stop();
  const auto entries = rec.Entries();
  const auto at = std::find_if(entries.begin(), entries.end(),
                               [](const auto& e) { return e.sample.serial == 0x4321; });
  EXPECT_TRUE(at->sample.newSeries);
  EXPECT_EQ(at->sample.previousSerial, 0x1234);
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(at->sample.totals[k], at->sample.raw[k]);  // counted afresh, not as a reset
    EXPECT_EQ(at->sample.resets[k], 0U);
  }
}

TEST_F(MonitorLoop, ALostPortIsTriedAgainWithoutSpinningAndPollingResumes) {
  devsim::Simulator& sim = StartSim();
  Recorder rec;
  Running run(Answering({5, 7}), rec);
  ASSERT_TRUE(rec.WaitFor([](const auto& e) { return Count(e, 5, Outcome::Ok) >= 2; }));
  sim.Stop();  // the converter is unplugged: the terminal hangs up, the link goes
  ASSERT_TRUE(rec.WaitFor([](const auto& e) { return Count(e, 7, Outcome::PortLocked) >= 4; }));
  const auto lost = rec.Entries();
  sim.Start();
  const std::size_t okBefore = Count(lost, 5, Outcome::Ok);
  ASSERT_TRUE(
      rec.WaitFor([okBefore](const auto& e) { return Count(e, 5, Outcome::Ok) > okBefore; }));
  run.Stop();
  // No spinning while the port is away: the loss is noticed (during a round,
  // or at the start of one), then the port is tried 1 s and 2 s apart, so
  // four tries span 3 s at least.
  std::vector<Clock::time_point> tries;
  for (const auto& e : lost) {
    if (e.sample.address == 7 && e.sample.outcome == Outcome::PortLocked) {
      tries.push_back(e.at);
    }
  }
  ASSERT_GE(tries.size(), 4U);
  EXPECT_GE(tries[3] - tries[0], 2900ms);
  // Port trouble is no fault of the adapters: none of them is down afterwards.
  EXPECT_EQ(Count(rec.Entries(), 5, Outcome::Timeout) + Count(rec.Entries(), 7, Outcome::Timeout),
            0U);
  const auto messages = run.Messages();
  const bool said = std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("no such port: ", 0) == 0;
  });
  EXPECT_TRUE(said);
}

TEST_F(MonitorLoop, ARoundLongerThanTheIntervalIsAnOverrun) {
  options_.replyDelayMs = 150;  // each reply takes 0.15 s: a round of two takes 0.3 s
  StartSim();
  Recorder rec;
  MonitorSettings settings = Settings({5, 7});
  settings.interval = 0.1;
  settings.timeout = 1;
  Running run(settings, rec);
  ASSERT_TRUE(rec.WaitForRounds([](const auto& rounds) {
    return std::count_if(rounds.begin(), rounds.end(),
                         [](const RoundInfo& r) { return r.overrun; }) >= 2;
  }));
  run.Stop();
  EXPECT_EQ(Count(rec.Entries(), 5, Outcome::Timeout), 0U);
}

TEST_F(MonitorLoop, StopEndsAReadoutThatWaitsAtOnceAndReportsNothingOfIt) {
  options_.silent = true;
  devsim::Simulator& sim = StartSim();
  Recorder rec;
  MonitorSettings settings = Settings({5});
  settings.timeout = 30;
  Running run(settings, rec);
  ASSERT_TRUE(sim.WaitForRequests(1, test::Scaled(10s)));
  const auto took = run.Stop();
  // Within a second; a loaded machine may add its delays.
  EXPECT_LT(took, test::Scaled(2s));
  EXPECT_TRUE(rec.Entries().empty());
  EXPECT_TRUE(rec.Stopped());
}

TEST_F(MonitorLoop, ScanPollsWhatAnswersAndFindsAdaptersThatAppearLater) {
  options_.counterRate = 0;
  devsim::Simulator& sim = StartSim();
  Recorder rec;
  MonitorSettings settings = Settings({});
  settings.adapters.scan = true;
  settings.baud = 4000000;  // the shortest waits: the scan takes a few seconds
  // Rounds far apart: the slow scan asks in the idle time between them, not
  // once a round.
  settings.interval = 30;
  Running run(settings, rec);
  ASSERT_TRUE(rec.WaitFor(
      [](const auto& e) { return Count(e, 5, Outcome::Ok) >= 1 && Count(e, 7, Outcome::Ok) >= 1; },
      60s));
  EXPECT_EQ(rec.Added(), (std::vector<std::uint8_t>{5, 7}));
  // The slow scan passes address 20; an adapter connected then at 40 is found
  // within one pass of the slow scan at the most (what the README states).
  sim.ClearRequests();
  ASSERT_TRUE(test::WaitUntil(
      [&sim] {
        const auto requests = sim.Requests();
        return std::any_of(requests.begin(), requests.end(), [](const std::string& r) {
          return !r.empty() && static_cast<std::uint8_t>(r[0]) == 20;
        });
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(255 *
                                                            Monitor::ProbePeriod(settings.baud)),
      50ms))
      << "the slow scan did not reach address 20";
  devsim::Options more = sim.GetOptions();
  more.others.push_back({40, 0x3333, 0xC000, 0});
  sim.SetOptions(more);
  const auto onePass = 255 * Monitor::ProbePeriod(settings.baud);
  ASSERT_TRUE(test::WaitUntil([&rec] { return rec.Added().size() == 3; },
                              std::chrono::duration_cast<std::chrono::milliseconds>(onePass), 50ms))
      << "not found within one pass of the slow scan";
  run.Stop();
  EXPECT_EQ(rec.Added(), (std::vector<std::uint8_t>{5, 7, 40}));
  const auto messages = run.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "polling adapters 5, 7"), messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "adapter found at 40; polling it"),
            messages.end());
}

TEST(MonitorScan, OnePassOfTheSlowScanAsStatedInTheReadme) {
  // 255 addresses, one every ProbePeriod: 64 s at 19200 baud and above, about
  // 2 min at 4800, 7 min at 1200.
  const std::pair<std::int32_t, double> cases[] = {
      {115200, 63.75}, {19200, 63.75}, {9600, 66.3}, {4800, 117.3}, {1200, 423.3}};
  for (const auto& [baud, seconds] : cases) {
    EXPECT_NEAR(std::chrono::duration<double>(255 * Monitor::ProbePeriod(baud)).count(), seconds,
                0.01)
        << baud;
  }
}

// A two-wire line that sends every request back: the scan and the polling
// pass over the requests coming back, and no phantom adapter (254, the
// computer's own address, with "error 80") is polled.
TEST_F(MonitorLoop, AnEchoingLineGivesNoPhantomAdapter) {
  options_.counterRate = 0;
  options_.echo = true;
  StartSim();
  Recorder rec;
  MonitorSettings settings = Settings({});
  settings.adapters.scan = true;
  settings.baud = 4000000;  // the shortest waits: the scan takes a few seconds
  Running run(settings, rec);
  ASSERT_TRUE(rec.WaitFor(
      [](const auto& e) { return Count(e, 5, Outcome::Ok) >= 2 && Count(e, 7, Outcome::Ok) >= 2; },
      60s));
  run.Stop();
  EXPECT_EQ(rec.Added(), (std::vector<std::uint8_t>{5, 7}));
  for (const Recorder::Entry& e : rec.Entries()) {
    EXPECT_TRUE(e.sample.address == 5 || e.sample.address == 7) << int{e.sample.address};
    EXPECT_NE(e.sample.outcome, Outcome::DeviceError) << int{e.sample.address};
  }
  const auto messages = run.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "polling adapters 5, 7"), messages.end());
  for (const std::string& m : messages) {
    EXPECT_EQ(m.find("damaged"), std::string::npos) << m;
  }
}

TEST(MonitorBackoff, DoublesUpToItsCap) {
  const auto cap = std::chrono::duration_cast<Clock::duration>(60s);
  const std::pair<int, std::chrono::seconds> cases[] = {{1, 1s},  {2, 2s},  {3, 4s},
                                                        {6, 32s}, {7, 60s}, {100, 60s}};
  for (const auto& [failures, delay] : cases) {
    EXPECT_EQ(Monitor::Backoff(failures, cap), delay) << failures;
  }
}

}  // namespace
}  // namespace tq4::monitor

namespace tq4::monitor {
namespace {

TEST_F(MonitorLoop, AnAdapterWithAnIntervalOfItsOwnIsReadLessOften) {
  StartSim();
  Recorder rec;
  MonitorSettings settings = Settings({5, 7});
  settings.adapters.intervals[7] = 1.0;
  Running run(settings, rec);
  ASSERT_TRUE(rec.WaitFor([](const auto& e) { return Count(e, 7, Outcome::Ok) >= 3; }));
  run.Stop();
  std::vector<Recorder::Entry> sevens;
  const auto entries = rec.Entries();
  for (const auto& e : entries) {
    if (e.sample.address == 7) {
      sevens.push_back(e);
    }
  }
  for (std::size_t i = 1; i < sevens.size(); ++i) {
    const auto gap = sevens[i].sample.time - sevens[i - 1].sample.time;
    EXPECT_GE(gap, 950ms) << "read again before its own interval";
    EXPECT_LT(gap, 10s);
    // The other adapter went on in the rounds between.
    const auto from = std::find_if(entries.begin(), entries.end(), [&](const auto& e) {
      return e.sample.time == sevens[i - 1].sample.time;
    });
    const auto to = std::find_if(
        from, entries.end(), [&](const auto& e) { return e.sample.time == sevens[i].sample.time; });
    EXPECT_GE(std::count_if(from, to, [](const auto& e) { return e.sample.address == 5; }), 1);
  }
}

TEST_F(MonitorLoop, ChannelsAreCalculatedAfterEachAnsweredReadout) {
  options_.counterRate = 0;
  options_.counters = {65535, 2, 0, 0, 0, 0, 0, 0};
  StartSim();
  Recorder rec;
  MonitorSettings settings = Settings({5, 9});
  settings.expressions = {"(X1 * 5000) /0xFFFF", "T2 * 2", "X1 / X3", "", "X9"};
  Running run(settings, rec);
  ASSERT_TRUE(rec.WaitFor([](const auto& e) {
    return Count(e, 5, Outcome::Ok) >= 3 && Count(e, 9, Outcome::Timeout) >= 1;
  }));
  run.Stop();
  for (const auto& e : rec.Entries()) {
    const ChannelValues& c = e.sample.channels;
    if (e.sample.outcome != Outcome::Ok) {
      EXPECT_FALSE(c[0] || c[1] || c[2] || c[3] || c[4]) << "values without a readout";
      continue;
    }
    EXPECT_EQ(c[0], 5000);
    EXPECT_EQ(c[1], 4);
    EXPECT_FALSE(c[2]);  // division by zero
    EXPECT_FALSE(c[3]);  // no expression
    EXPECT_FALSE(c[4]);  // unknown name
  }
  // Each failing expression is said once, however many readouts there were.
  const auto messages = run.Messages();
  for (const char* part : {"Expr3 \"X1 / X3\"", "Expr5 \"X9\""}) {
    EXPECT_EQ(
        std::count_if(messages.begin(), messages.end(),
                      [&](const std::string& m) { return m.find(part) != std::string::npos; }),
        1)
        << part;
  }
}

TEST_F(MonitorLoop, TotalsGoOnFromTheStateFileAfterARestart) {
  options_.counterRate = 0;
  options_.counters = {0x10, 500, 150, 0, 0, 0, 0, 9};
  StartSim();
  const std::string path = StateFilePath(dir_.string(), options_.link);
  StoredState kept;
  StoredSeries a;
  a.serial = 0x1234;  // the adapter at 5
  a.raw = {0xFFFFFF00U, 1000000000U, 100, 0, 0, 0, 0, 9};
  a.totals = {5 * 0x100000000ULL + 0xFFFFFF00U, 3000000000ULL, 100, 0, 0, 0, 0, 9};
  a.resets = {0, 2, 0, 0, 0, 0, 0, 0};
  kept[5] = a;
  a.serial = 0x9999;  // not the one at 7 now
  kept[7] = a;
  StoredSeries down = a;  // an adapter that does not answer this time
  kept[9] = down;
  ASSERT_TRUE(SaveState(path, options_.link, kept));

  Recorder rec;
  MonitorSettings settings = Settings({5, 7, 9});
  settings.stateFile = path;
  Running run(settings, rec);
  ASSERT_TRUE(rec.WaitFor([](const auto& e) {
    return Count(e, 5, Outcome::Ok) >= 2 && Count(e, 7, Outcome::Ok) >= 1;
  }));
  run.Stop();
  const auto entries = rec.Entries();
  const auto first = [&](std::uint8_t address) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const auto& e) {
                          return e.sample.address == address && e.sample.outcome == Outcome::Ok;
                        })
        ->sample;
  };
  // The same adapter: wrap, reset and growth against the stored raw values.
  const Sample five = first(5);
  EXPECT_FALSE(five.newSeries);
  EXPECT_EQ(five.totals[0], 6 * 0x100000000ULL + 0x10);
  EXPECT_EQ(five.resets[0], 0U);
  EXPECT_EQ(five.totals[1], 3000000500ULL);
  EXPECT_EQ(five.resets[1], 3U);
  EXPECT_EQ(five.totals[2], 150U);
  // Another adapter at 7: a new series that names the one that left.
  const Sample seven = first(7);
  EXPECT_TRUE(seven.newSeries);
  EXPECT_EQ(seven.previousSerial, 0x9999);
  EXPECT_EQ(seven.totals[0], 0x10U);
  // Written on stop: the last totals, and the silent adapter's kept as they were.
  StoredState after;
  std::string why;
  ASSERT_EQ(LoadState(path, options_.link, after, why), StateLoad::Loaded) << why;
  EXPECT_EQ(after[5].totals,
            entries.back().sample.address == 5 ? entries.back().sample.totals : five.totals);
  EXPECT_EQ(after[7].serial, 0x2222);
  EXPECT_EQ(after[9], down);
  const auto messages = run.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "adapter 5: SN=1234; its totals go on from the state file"),
            messages.end());
}

TEST_F(MonitorLoop, AnUnusableStateFileIsSaidSetAsideAndTheTotalsStartFresh) {
  options_.counterRate = 0;
  options_.counters = {0x10, 500, 150, 0, 0, 0, 0, 9};
  StartSim();
  const std::string path = StateFilePath(dir_.string(), options_.link);
  StoredState kept;
  kept[5].serial = 0x1234;
  kept[5].raw[0] = 5;
  kept[5].totals[0] = 1000;
  const std::string whole = FormatState(options_.link, kept);
  std::ofstream(path) << whole.substr(0, whole.size() - 10);  // torn
  Recorder rec;
  MonitorSettings settings = Settings({5});
  settings.stateFile = path;
  Running run(settings, rec);
  ASSERT_TRUE(rec.WaitFor([](const auto& e) { return Count(e, 5, Outcome::Ok) >= 1; }));
  run.Stop();
  const Sample s = rec.Entries().front().sample;
  EXPECT_TRUE(s.newSeries);
  EXPECT_EQ(s.totals[0], 0x10U);
  const auto messages = run.Messages();
  EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                         [&](const std::string& m) {
                           return m.find("the state file " + path +
                                         " is not used: it is cut "
                                         "short; the totals start fresh") == 0;
                         }),
            messages.end());
  std::ifstream aside(path + ".unusable");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}),
            whole.substr(0, whole.size() - 10));
  StoredState after;
  std::string why;
  EXPECT_EQ(LoadState(path, options_.link, after, why), StateLoad::Loaded) << why;
}

// Checks, as each readout arrives, that the state file already holds its
// totals: a monitor killed at that moment goes on from them.
class FileChecker : public Recorder {
 public:
  FileChecker(std::string path, std::string port)
      : path_(std::move(path)), port_(std::move(port)) {}
  void Readout(const Sample& s) override {
    if (s.outcome == Outcome::Ok) {
      StoredState kept;
      std::string why;
      const bool held = LoadState(path_, port_, kept, why) == StateLoad::Loaded &&
                        kept.count(s.address) != 0 && kept[s.address].totals == s.totals &&
                        kept[s.address].serial == s.serial;
      behind_ += held ? 0 : 1;
    }
    Recorder::Readout(s);
  }
  int Behind() const { return behind_.load(); }

 private:
  std::string path_;
  std::string port_;
  std::atomic<int> behind_{0};
};

TEST_F(MonitorLoop, NoTotalReachesTheSinksBeforeTheStateFileHoldsIt) {
  options_.wrapInSeconds = 1;
  options_.resetEverySeconds = 2;
  StartSim();
  MonitorSettings settings = Answering({5, 7});
  settings.interval = 0.05;
  settings.stateFile = StateFilePath(dir_.string(), options_.link);
  FileChecker rec(settings.stateFile, options_.link);
  Running run(settings, rec);
  // Wraps and resets of the adapter on the way.
  ASSERT_TRUE(rec.WaitFor([](const auto& e) {
    return !e.empty() && e.back().sample.resets[0] >= 1 && Count(e, 7, Outcome::Ok) >= 5;
  }));
  run.Stop();
  EXPECT_EQ(rec.Behind(), 0);
}

TEST_F(MonitorLoop, AStateFileThatCannotBeWrittenIsSaidAndHoldsNoReadoutBack) {
  StartSim();
  Recorder rec;
  MonitorSettings settings = Answering({5});
  settings.stateFile = (dir_ / "gone" / "state.txt").string();  // no such folder
  Running run(settings, rec);
  ASSERT_TRUE(rec.WaitFor([](const auto& e) { return Count(e, 5, Outcome::Ok) >= 3; }));
  run.Stop();
  const auto messages = run.Messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "cannot write the state file " + settings.stateFile +
                           " (no access, or disk full); trying again"),
            1);
}

TEST_F(MonitorLoop, AWrapSoonAfterARestartIsWeighedByTheTimeSinceTheStoredValue) {
  // The adapter counted on while the monitor was down: 1,000,000 in the 10 s
  // since the stored value. It then stands, and wraps by 50,256 before the
  // next readout. Against the rate of those 10 s that is a wrap; against the
  // machine's uptime it would look like a reset.
  constexpr std::uint32_t kTop = 0xFFFFFFFFU;
  options_.counterRate = 0;
  options_.others.clear();
  options_.counters.fill(kTop - 49999);
  StartSim();
  const std::string path = StateFilePath(dir_.string(), options_.link);
  StoredState kept;
  kept[5].serial = 0x1234;
  kept[5].raw.fill(kTop - 1049999);
  kept[5].totals.fill(kTop - 1049999);
  kept[5].readAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                         (std::chrono::system_clock::now() - 10s).time_since_epoch())
                         .count();
  ASSERT_TRUE(SaveState(path, options_.link, kept));
  Recorder rec;
  MonitorSettings settings = Answering({5});
  settings.interval = 2;
  settings.stateFile = path;
  Running run(settings, rec);
  ASSERT_TRUE(rec.WaitFor([](const auto& e) { return Count(e, 5, Outcome::Ok) >= 1; }));
  std::array<std::uint32_t, 8> wrapped{};
  wrapped.fill(0x100);
  sim_->SetCounters(wrapped);
  ASSERT_TRUE(rec.WaitFor([](const auto& e) { return Count(e, 5, Outcome::Ok) >= 2; }));
  run.Stop();
  const auto entries = rec.Entries();
  const Sample& first = entries[0].sample;
  const Sample& second = entries[1].sample;
  EXPECT_EQ(first.totals[0], std::uint64_t{kTop} - 49999);
  EXPECT_EQ(second.totals[0], first.totals[0] + 50000 + 0x100);
  EXPECT_EQ(second.resets[0], 0U);
}

}  // namespace
}  // namespace tq4::monitor
