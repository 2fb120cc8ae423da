// The port driven by a scripted device layer: line errors the device counted, and
// the loss of the device, each reach OnError on the event thread; the line
// settings reach the device as stored, unchecked; Close ends the event thread
// before it lets go of the device.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "PtyPair.h"
#include "port/Port_new.h"
#include "port/os/SerialDevice.h"

namespace tq4 {
namespace {

using test::WaitUntil;

// A device that, once Go is called, reports the given Wait results one after the
// other, then waits for Wake. TakeLineErrors hands out `errors` once.
class ScriptedDevice : public os::SerialDevice {
 public:
  ScriptedDevice(std::deque<std::uint32_t> waits, std::uint32_t errors)
      : waits_(std::move(waits)), errors_(errors) {}

  bool Open(const std::string&, TPortOpenError&) override { return open_ = true; }
  // Keeps the block it is given, and refuses it when told to (a rate or byte size
  // the device does not support).
  bool Configure(const TDcb& dcb) override {
    configured_ = dcb;
    ++configures_;
    return !refuseConfigure_;
  }
  bool CurrentDcb(TDcb&) const override { return false; }
  bool IsOpen() const override { return open_; }
  void Close() override {
    if (waiting_) closedWhileWaitedOn_ = true;
    open_ = false;
  }
  bool Write(const std::string&, int) override { return true; }
  bool Flush() override { return true; }
  void Go() {
    std::lock_guard<std::mutex> lock(mutex_);
    go_ = true;
    cv_.notify_all();
  }
  std::uint32_t Wait() override {
    if (!open_) usedWhileClosed_ = true;
    const WaitMark mark(waiting_);
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return go_ || woken_; });
    if (go_ && !waits_.empty()) {
      const std::uint32_t next = waits_.front();
      waits_.pop_front();
      return next;
    }
    cv_.wait(lock, [this] { return woken_; });
    woken_ = false;
    return os::wrWoken;
  }
  void Wake() override {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    cv_.notify_all();
  }
  void ResetWake() override {}
  os::ReadStatus Read(std::string&) override {
    if (!open_) usedWhileClosed_ = true;
    return os::ReadStatus::WouldBlock;
  }
  void Pause(int) override {}
  os::ReadStatus ReadWithin(int, std::string&) override {
    if (!open_) usedWhileClosed_ = true;
    return os::ReadStatus::WouldBlock;
  }
  os::ModemLines GetModemLines() override { return {}; }
  void Release() override {}
  std::uint32_t TakeLineErrors() override { return std::exchange(errors_, 0U); }

  void RefuseConfigure() { refuseConfigure_ = true; }
  int Configures() const { return configures_; }
  const TDcb& Configured() const { return configured_; }
  // The event thread is inside Wait.
  bool Waiting() const { return waiting_; }
  // Close came while the event thread waited on the device.
  bool ClosedWhileWaitedOn() const { return closedWhileWaitedOn_; }
  // Wait or a read came after Close.
  bool UsedWhileClosed() const { return usedWhileClosed_; }

 private:
  // Marks a Wait for as long as it lasts.
  struct WaitMark {
    explicit WaitMark(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    WaitMark(const WaitMark&) = delete;
    WaitMark& operator=(const WaitMark&) = delete;
    ~WaitMark() { flag_ = false; }
    std::atomic<bool>& flag_;
  };
  std::atomic<bool> open_{false};
  bool refuseConfigure_ = false;
  int configures_ = 0;
  TDcb configured_{};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> closedWhileWaitedOn_{false};
  std::atomic<bool> usedWhileClosed_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool go_ = false;
  std::deque<std::uint32_t> waits_;
  std::uint32_t errors_;
};

TEST(PortErrors, LineErrorsAndTheLossOfTheDeviceReachOnError) {
  struct Case {
    const char* what;
    std::deque<std::uint32_t> waits;
    std::uint32_t errors;
    std::vector<std::uint32_t> reported;
    bool activeAfter;
  };
  const Case cases[] = {
      {"parity and framing", {os::wrError}, kCeRxParity | kCeFrame, {kCeRxParity | kCeFrame}, true},
      {"overrun and break with data",
       {os::wrReadable | os::wrError},
       kCeOverrun | kCeBreak,
       {kCeOverrun | kCeBreak},
       true},
      {"an error event without errors counted", {os::wrError}, 0, {}, true},
      {"device gone", {os::wrHangup}, 0, {kCeDeviceGone}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex mutex;
    std::vector<std::uint32_t> reported;
    std::atomic<int> calls{0};
    auto device = std::make_unique<ScriptedDevice>(c.waits, c.errors);
    ScriptedDevice& script = *device;
    TPort port(nullptr, std::move(device));
    port.OnError = [&](TPort& p, std::uint32_t code) {
      EXPECT_EQ(&p, &port);
      std::lock_guard<std::mutex> lock(mutex);
      reported.push_back(code);
      ++calls;
    };
    port.Settings().SetPortName("scripted");
    port.Open();
    ASSERT_TRUE(port.Active());
    script.Go();
    const std::size_t want = c.reported.size();
    EXPECT_TRUE(WaitUntil([&] { return calls.load() >= static_cast<int>(want); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // nothing more comes
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(port.Active(), c.activeAfter);
  }
}

// No setting is checked when it is stored: what the device is given at the open is
// what was set, and a block it refuses does not keep the port from opening.
TEST(PortErrors, SettingsReachTheDeviceUncheckedAndARefusalStillOpens) {
  auto device = std::make_unique<ScriptedDevice>(std::deque<std::uint32_t>{}, 0U);
  ScriptedDevice& script = *device;
  script.RefuseConfigure();
  TPort port(nullptr, std::move(device));
  port.Settings().SetPortName("scripted");
  port.Settings().SetBaudRate(123457);  // no standard rate
  port.Settings().SetDataBits(42);
  port.Settings().SetParity(TParitys::Space);
  port.Settings().SetStopBits(TStopBits::Two);
  port.Settings().SetXonLimit(0xFFFF);
  port.Settings().SetXoffLimit(7);
  port.Settings().SetXonChar('\x11');
  port.Settings().SetXoffChar('\x13');
  port.Settings().SetErrorChar('?');
  port.Settings().SetEOFChar('\x1A');
  port.Settings().SetEventChar('\n');
  port.Open();
  EXPECT_TRUE(port.Active());
  ASSERT_EQ(script.Configures(), 1);
  const TDcb& d = script.Configured();
  EXPECT_EQ(d.BaudRate, 123457U);
  EXPECT_EQ(d.ByteSize, 42);
  EXPECT_EQ(d.Parity, 4);
  EXPECT_EQ(d.StopBits, 2);
  EXPECT_EQ(d.XonLim, 0xFFFF);
  EXPECT_EQ(d.XoffLim, 7);
  EXPECT_EQ(d.XonChar, '\x11');
  EXPECT_EQ(d.XoffChar, '\x13');
  EXPECT_EQ(d.ErrorChar, '?');
  EXPECT_EQ(d.EofChar, '\x1A');
  EXPECT_EQ(d.EvtChar, '\n');
  EXPECT_EQ(d.Flags, 0x13U);  // none of these touch the flags word
  EXPECT_EQ(std::memcmp(&d, &port.Settings().Dcb(), sizeof(TDcb)), 0);
  port.Close();
}

// The system may give a released handle to someone else at once: a thread still
// waiting on it would then wait on another program's file.
TEST(PortErrors, CloseEndsTheEventThreadBeforeItReleasesTheDevice) {
  auto device = std::make_unique<ScriptedDevice>(std::deque<std::uint32_t>{}, 0U);
  ScriptedDevice& script = *device;
  TPort port(nullptr, std::move(device));
  port.Settings().SetPortName("scripted");
  port.Open();
  ASSERT_TRUE(port.Active());
  ASSERT_TRUE(WaitUntil([&] { return script.Waiting(); }));
  port.Close();
  EXPECT_FALSE(port.Active());
  EXPECT_FALSE(script.ClosedWhileWaitedOn());
  EXPECT_FALSE(script.UsedWhileClosed());
}

}  // namespace
}  // namespace tq4
