// The device commands' test fixture: the simulated adapter on a
// pseudo-terminal, the headless host that records instead of sleeping, and
// the worked example's device and clocks.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../TestTime.h"
#include "app/AppState.h"
#include "app/rcfile.h"
#include "devsim/Simulator.h"
#include "link/ConsoleHost.h"
#include "link/DeviceCommands.h"
#include "port/Port_new.h"

namespace tq4::linktest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The headless host, recording pauses and status changes instead of sleeping.
class RecordingHost : public ConsoleHost {
 public:
  RecordingHost() {
    OnStatusText = [this](int index, const std::string& text) {
      statusLog.emplace_back(index, text);
    };
  }
  void Pause(std::chrono::milliseconds duration) override { pauses.push_back(duration); }

  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::pair<int, std::string>> statusLog;
};

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) {
    s += static_cast<char>(v);
  }
  return s;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// 2026-12-16 10:15:30, the time of the worked example.
inline const TDateTime kExampleTime = [] {
  TDateTimeParts p;
  p.year = 2026;
  p.month = 12;
  p.day = 16;
  p.hour = 10;
  p.minute = 15;
  p.second = 30;
  return EncodeDateTime(p);
}();
inline constexpr double kSecond = 1.0 / 86400;

// Polls `done` for up to 3 s, scaled (TestTime.h).
inline bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + test::Scaled(3s);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class DeviceCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    AppConfig = TAppConfig{};
    dir_ =
        fs::temp_directory_path() / ("tq4_link_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    AppConfig.LogFile = (dir_ / "data.log").string();
    port.OnReceiveData = [this](const std::string& data) { commands.PortReceiveData(data); };
  }

  void TearDown() override {
    port.Close();
    sim.Stop();
    SetDateTimeClock(nullptr);
    SetMonotonicClock(nullptr);
    fs::remove_all(dir_);
  }

  // Starts the simulated device and points the (closed) port at it.
  void StartDevice(const devsim::Options& options) {
    sim.SetOptions(options);
    port.Settings().SetPortName(sim.Start());
    port.Settings().SetBaudRate(9600);
  }

  // The worked example's device: address 5, serial 1234, status C081.
  static devsim::Options ExampleDevice() {
    devsim::Options o;
    o.address = 0x05;
    o.serial = 0x1234;
    o.counters = {1, 0xFF, 0x10000, 0x12345678, 0, 0, 0, 0xFFFFFFFF};
    o.status = 0xC081;
    return o;
  }

  // Wall clock fixed at `time`; every answered exchange's elapsed time comes
  // out as 0.123 s: the monotonic clock starts over at each write to the port
  // and reads 123 ms later on every call after the first, until half a second
  // has really passed (a silent address), when it runs on as the real clock.
  void FixClocksAt(TDateTime time) {
    SetDateTimeClock([time] { return time; });
    sendBase_ = std::chrono::steady_clock::now();
    SetMonotonicClock([this] {
      const auto real = std::chrono::steady_clock::now();
      if (monoCalls_++ == 0) return sendBase_;
      return real - sendBase_ > 500ms ? real : sendBase_ + 123ms;
    });
    port.OnSendData = [this](const std::string&) {
      sendBase_ = std::chrono::steady_clock::now();
      monoCalls_ = 0;
    };
  }

  // A monotonic clock that moves on 1 ms at every reading, from an hour before
  // the real one, so that no wait of the host's really waits: an exchange
  // with a silent device ends at the first reading past its time-out, however
  // fast or slow the machine is. The reading at each write to the port is
  // kept in `sentAt`.
  void StepClock() {
    const auto base = std::chrono::steady_clock::now() - 1h;
    SetMonotonicClock([this, base] { return base + ++steps_ * 1ms; });
    port.OnSendData = [this](const std::string&) { sentAt.push_back(steps_.load() * 1ms); };
  }
  // The stepping clock's time from each write to the next, the last one's to now.
  std::vector<std::chrono::milliseconds> StepsBetweenWrites() const {
    std::vector<std::chrono::milliseconds> spans;
    for (std::size_t k = 0; k < sentAt.size(); ++k) {
      spans.push_back((k + 1 < sentAt.size() ? sentAt[k + 1] : steps_.load() * 1ms) - sentAt[k]);
    }
    return spans;
  }

  devsim::Simulator sim;
  RecordingHost host;
  TPort port;
  TAppState state;
  DeviceCommands commands{host, port, state};
  fs::path dir_;
  // The monotonic clock's base and call count since the last write (main thread).
  std::chrono::steady_clock::time_point sendBase_;
  int monoCalls_ = 0;
  // The stepping clock's readings so far, and its reading at each write.
  std::atomic<long> steps_{0};
  std::vector<std::chrono::milliseconds> sentAt;
};

}  // namespace tq4::linktest
