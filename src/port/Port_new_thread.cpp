// The port's event thread: starting and stopping it, waiting for line events,
// reading received bytes in bursts and re-reading the modem lines.
//
// The thread waits on the device and on a wake-up signal at once, so Close ends it
// without delay. When the device goes away (hang-up, unplugged adapter) the thread
// lets go of it and marks the port as lost, so Active reads False and the next Open
// starts afresh, and ends instead of spinning on a device that keeps reporting the
// hang-up.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "port/Port_new.h"
#include "port/os/SerialDevice.h"

namespace tq4 {

class TPortThread;
namespace {
// The event thread running on this system thread, so the steps it calls can see a
// stop request meant for them alone.
thread_local const TPortThread* tlsThread = nullptr;
// Set by a read that found the device gone; each event thread has its own.
thread_local bool tlsDeviceGone = false;
}  // namespace

// One event thread. The port keeps the object; the thread clears the port's thread
// reference as it ends, and StopThread joins and frees it. A thread stopped by one of
// its own handlers is joined later (ReapFinishing); one that never acknowledges the
// stop is abandoned and frees itself if it ever ends.
class TPortThread {
 public:
  explicit TPortThread(TPort* port) : port_(port) {}

  void Start(TThreadPriority priority) {
    thread_ = std::thread([this, priority] {
      // Wait until the handle is stored, so the thread may detach itself safely.
      started_.wait(false);
      Execute(priority);
    });
    started_.store(true);
    started_.notify_one();
  }

  bool Stopping() const { return stop_.load(); }
  void RequestStop() { stop_.store(true); }

  void SetDone() {
    std::lock_guard<std::mutex> lock(doneMutex_);
    done_ = true;
    doneCv_.notify_all();
  }
  bool WaitDone(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(doneMutex_);
    return doneCv_.wait_for(lock, limit, [this] { return done_; });
  }

  bool OnThisThread() const { return tlsThread == this; }
  void Join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  // Leaves the thread to end by itself and free this object.
  void Abandon() {
    thread_.detach();
    ReleaseOnce();
  }

 private:
  void Execute(TThreadPriority priority) {
    os::SerialDevice::SetCurrentThreadPriority(priority);
    tlsThread = this;
    port_->WaitEvents();
    TPortThread* self = this;
    port_->thread_.compare_exchange_strong(self, nullptr);
    ReleaseOnce();
  }

  // Of the ending thread and Abandon, the one that comes second frees the object;
  // a thread that is joined instead is freed by the joiner.
  void ReleaseOnce() {
    if (released_.exchange(true)) {
      delete this;  // NOLINT(cppcoreguidelines-owning-memory): detached, nobody joins it
    }
  }

  TPort* port_;
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> released_{false};
  std::mutex doneMutex_;
  std::condition_variable doneCv_;
  bool done_ = false;
};

namespace {
bool ThreadStopRequested(const std::atomic<bool>& closing) {
  return closing.load() || (tlsThread != nullptr && tlsThread->Stopping());
}
}  // namespace

bool TPort::EventInMask(std::uint32_t mask, std::initializer_list<std::uint32_t> flags) {
  for (std::uint32_t f : flags) {
    if ((f & mask) == f) {
      return true;
    }
  }
  return false;
}

void TPort::ReapFinishing() {
  TPortThread* thread = finishing_.exchange(nullptr);
  if (thread == nullptr) {
    return;
  }
  if (thread->OnThisThread()) {
    thread->Abandon();  // cannot wait for itself; it frees itself as it ends
    return;
  }
  thread->Join();
  delete thread;  // NOLINT(cppcoreguidelines-owning-memory)
}

void TPort::StartThread() {
  if (!Active() || thread_.load() != nullptr || threadOwned_.load() != nullptr) {
    return;
  }
  if (TPortThread* old = finishing_.load(); old != nullptr && !old->OnThisThread()) {
    ReapFinishing();
  }
  auto* thread = new TPortThread(this);  // NOLINT(cppcoreguidelines-owning-memory)
  threadOwned_.store(thread);
  thread_.store(thread);
  // The first status of this opening is read here, before the thread runs, so the
  // two never update the status at the same time. A status handler that throws
  // reaches the caller of Open, but the thread is started all the same: the port is
  // open, and a thread object that never ran could not be stopped by Close.
  try {
    CheckStatus();
  } catch (...) {
    thread->Start(priority_);
    throw;
  }
  thread->Start(priority_);
}

void TPort::StopThread() {
  TPortThread* thread = threadOwned_.load();
  if (thread == nullptr) {
    return;
  }
  thread->RequestStop();
  if (thread->OnThisThread()) {
    // Close was called by a handler on the event thread, which cannot wait for
    // itself. The thread ends as soon as the handler returns; the next Open, Close
    // or the destructor joins it.
    threadOwned_.store(nullptr);
    thread_.store(nullptr);
    ReapFinishing();
    finishing_.store(thread);
    return;
  }
  ReapFinishing();
  bool ended = false;
  for (int attempt = 0; attempt < 6 && !ended; ++attempt) {
    device_->Wake();
    ended = thread->WaitDone(std::chrono::milliseconds(600)) || thread_.load() == nullptr;
  }
  threadOwned_.store(nullptr);
  thread_.store(nullptr);
  if (ended) {
    thread->Join();
    delete thread;  // NOLINT(cppcoreguidelines-owning-memory)
  } else {
    // A handler that never returns: there is no safe way to end a thread by force,
    // so it is left to finish on its own.
    thread->Abandon();
  }
}

void TPort::WaitEvents() {
  TPortThread* self = thread_.load();
  auto stopping = [this, self] { return self == nullptr || ThreadStopRequested(closing_); };
  tlsDeviceGone = false;
  while (!stopping()) {
    const std::uint32_t seen = device_->Wait();
    if (stopping()) {
      break;
    }
    std::uint32_t mask = 0;
    if ((seen & os::wrReadable) != 0) {
      mask |= kEvRxChar;
    }
    if ((seen & os::wrLineTick) != 0) {
      mask |= kEvCts | kEvDsr | kEvRlsd | kEvRing;
    }
    if ((seen & os::wrError) != 0) {
      mask |= kEvErr;
    }
    if ((seen & os::wrHangup) != 0) {
      // Bytes that arrived before the hang-up are still delivered.
      mask |= kEvRxChar;
    }
    try {
      HandleEvents(mask);
    } catch (...) {
      // A handler failed. Letting the exception leave the thread would end the
      // process; the thread drops it and goes on serving the port.
    }
    if (stopping()) {
      break;  // the port was closed meanwhile, perhaps by a handler
    }
    if ((seen & os::wrHangup) != 0 || tlsDeviceGone) {
      device_->Release();
      lost_.store(true);
      break;
    }
  }
  if (self != nullptr) {
    self->SetDone();
  }
}

void TPort::HandleEvents(std::uint32_t mask) {
  if (ThreadStopRequested(closing_)) {
    return;
  }
  if (EventInMask(mask, {kEvCts, kEvDsr, kEvErr, kEvRing, kEvRlsd})) {
    CheckStatus();
  }
  // kEvTxEmpty only wakes the thread.
  ReadBurst(mask);
}

void TPort::ReadBurst(std::uint32_t mask) {
  if (!EventInMask(mask, {kEvRxChar})) {
    return;
  }
  using Clock = std::chrono::steady_clock;
  std::string text;
  for (;;) {
    if (ThreadStopRequested(closing_)) {
      return;
    }
    text.clear();
    const Clock::time_point start = Clock::now();
    bool ended = false;
    do {
      // Everything that can be read without waiting comes in one call; the first
      // read that has to wait is waited for, up to one character time, and ends the
      // burst with its byte if one came.
      os::ReadStatus status = device_->Read(text);
      if (status == os::ReadStatus::WouldBlock) {
        status = device_->ReadOneWithin(byteTimeoutMs_, text);
        ended = true;
      }
      if (status == os::ReadStatus::Gone) {
        tlsDeviceGone = true;
        ended = true;
      }
    } while (!ended && !text.empty() && Clock::now() - start <= std::chrono::milliseconds(50));
    if (text.empty()) {
      return;
    }
    ReceiveData(text);
    if (tlsDeviceGone) {
      return;
    }
  }
}

void TPort::CheckStatus() {
  TPortStatus next = Status();
  const TPortStatus before = next;
  const os::ModemLines lines = device_->GetModemLines();
  if (lines.valid) {
    next.CTS = lines.cts;
    next.DSR = lines.dsr;
    next.Ring = lines.ring;
    next.RLSD = lines.rlsd;
  }
  TDcb dcb{};
  if (device_->CurrentDcb(dcb)) {
    next.DTR = (dcb.Flags & 0x10U) != 0;
  }
  if (next != before) {
    {
      std::lock_guard<std::mutex> lock(statusMutex_);
      status_ = next;
    }
    StatusChanged();
  }
}

void TPort::StatusChanged() {
  const TPortStatus status = Status();
  if (OnChangeStatus) {
    OnChangeStatus(*this, status);
  }
  ForEachPortLink([this, status](TPortLink& link) { link.DoChangeStatus(*this, status); });
}

}  // namespace tq4
