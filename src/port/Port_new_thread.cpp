// The port's event thread: starting and stopping it, waiting for line events,
// reading received bytes in bursts and re-reading the modem lines.
//
// The thread waits on the device and on a wake-up signal at once, so Close ends it
// without delay. When the device goes away (hang-up, unplugged adapter) the thread
// lets go of it and marks the port as lost, so Active reads False and the next Open
// starts afresh, and ends instead of spinning on a device that keeps reporting the
// hang-up.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "port/Port_new.h"
#include "port/os/SerialDevice.h"

namespace tq4 {

namespace {

// What an event thread shares with its port, held by both through a shared pointer:
// the thread only finishes with it and frees it, so a thread that the port gave up
// on never needs the port again.
struct ThreadState {
  std::mutex mutex;
  std::condition_variable doneCv;
  std::atomic<bool> stop{false};  // the port asked the thread to end
  bool inHandler = false;         // a handler is running on the thread
  bool letGo = false;             // the port no longer waits for the thread
  bool done = false;              // the thread has left the port's code
};

// The state of the event thread running on this system thread.
thread_local ThreadState* tlsState = nullptr;
// Set by a read that found the device gone; each event thread has its own.
thread_local bool tlsDeviceGone = false;

bool ThreadStopRequested(const std::atomic<bool>& closing) {
  return closing.load() || (tlsState != nullptr && tlsState->stop.load());
}

}  // namespace

bool CallPortHandler(const std::function<void()>& call) {
  ThreadState* state = tlsState;
  if (state == nullptr) {
    call();
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->stop.load() || state->letGo) {
      return false;  // the port is closing: no handler starts any more
    }
    state->inHandler = true;
  }
  auto leave = [state] {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->inHandler = false;
    return !state->letGo;
  };
  try {
    call();
  } catch (...) {
    if (!leave()) {
      return false;  // nobody is left to hear of it
    }
    throw;
  }
  return leave();
}

bool PortThreadLetGo() {
  ThreadState* state = tlsState;
  if (state == nullptr) {
    return false;
  }
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->letGo;
}

void RemoveHeldPortLocks() { os::SerialDevice::RemoveHeldLocks(); }

// The port's side of one event thread: the system thread and the shared state.
class TPortThread {
 public:
  TPortThread() : state_(std::make_shared<ThreadState>()) {}

  void Start(TPort* port, TThreadPriority priority) {
    thread_ = std::thread([port, priority, state = state_] {
      os::SerialDevice::SetCurrentThreadPriority(priority);
      tlsState = state.get();
      port->WaitEvents();  // returns at once, without touching the port, once let go
      tlsState = nullptr;
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
      state->doneCv.notify_all();
    });
  }

  void RequestStop() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop.store(true);
  }
  bool WaitDone(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->doneCv.wait_for(lock, limit, [this] { return state_->done; });
  }
  // Lets the thread go if a handler holds it; false when it is in the port's own
  // code, which ends soon once stop was asked, or has ended.
  bool LetGoIfInHandler() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->done || !state_->inHandler) {
      return false;
    }
    state_->letGo = true;
    return true;
  }

  bool OnThisThread() const { return tlsState == state_.get(); }
  void Join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  // Leaves the thread to end by itself; from now on it does not touch the port.
  void Abandon() {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->letGo = true;
    }
    if (thread_.joinable()) {
      thread_.detach();
    }
  }

 private:
  std::shared_ptr<ThreadState> state_;
  std::thread thread_;
};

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
    // The port is being destroyed by a handler on its own thread, which cannot wait
    // for itself: the thread is let go and ends without the port.
    thread->Abandon();
  } else {
    thread->Join();
  }
  delete thread;  // NOLINT(cppcoreguidelines-owning-memory)
}

void TPort::StartThread() {
  if (!Active() || threadOwned_.load() != nullptr) {
    return;
  }
  if (TPortThread* old = finishing_.load(); old != nullptr && !old->OnThisThread()) {
    ReapFinishing();
  }
  auto* thread = new TPortThread();  // NOLINT(cppcoreguidelines-owning-memory)
  threadOwned_.store(thread);
  // The first status of this opening is read here, before the thread runs, so the
  // two never update the status at the same time. A status handler that throws
  // reaches the caller of Open, but the thread is started all the same: the port is
  // open, and a thread object that never ran could not be stopped by Close.
  try {
    CheckStatus();
  } catch (...) {
    thread->Start(this, priority_);
    throw;
  }
  thread->Start(this, priority_);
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
    ReapFinishing();
    finishing_.store(thread);
    return;
  }
  ReapFinishing();
  bool ended = false;
  for (int attempt = 0; attempt < 6 && !ended; ++attempt) {
    device_->Wake();
    ended = thread->WaitDone(std::chrono::milliseconds(600));
  }
  if (!ended && thread->LetGoIfInHandler()) {
    // A handler that does not return: there is no safe way to end a thread by force,
    // so it is left to finish on its own, and never touches this port again.
    threadOwned_.store(nullptr);
    thread->Abandon();
    delete thread;  // NOLINT(cppcoreguidelines-owning-memory): the thread keeps its state
    return;
  }
  // Not in a handler: the thread is between two steps of its own and ends soon.
  while (!ended) {
    device_->Wake();
    ended = thread->WaitDone(std::chrono::milliseconds(600));
  }
  threadOwned_.store(nullptr);
  thread->Join();
  delete thread;  // NOLINT(cppcoreguidelines-owning-memory)
}

void TPort::WaitEvents() {
  // Once let go, the port may be gone: nothing of it is touched any more.
  auto stopping = [this] { return PortThreadLetGo() || ThreadStopRequested(closing_); };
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
      // Tells a waiting exchange at once rather than at its deadline.
      try {
        RaiseError(kCeDeviceGone);
      } catch (...) {
        // as above
      }
      break;
    }
  }
}

void TPort::HandleEvents(std::uint32_t mask) {
  if (ThreadStopRequested(closing_)) {
    return;
  }
  if (EventInMask(mask, {kEvCts, kEvDsr, kEvErr, kEvRing, kEvRlsd})) {
    CheckStatus();
    if (PortThreadLetGo()) {
      return;
    }
  }
  if (EventInMask(mask, {kEvErr})) {
    if (const std::uint32_t errors = device_->TakeLineErrors(); errors != 0) {
      RaiseError(errors);
      if (PortThreadLetGo()) {
        return;
      }
    }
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
    const TFrameRemaining remaining = frameRemaining_.load();
    const Clock::time_point start = Clock::now();
    // What the line holds comes in one read. Then the next bytes are waited for, up
    // to one character time, and again read in one call, until the line pauses or
    // the burst ends a frame: a complete frame is handed over at once, without
    // waiting for a pause that tells nothing more. While the frame still needs N
    // characters, they cannot all be there before N character times: the thread
    // sleeps that long and takes them in one read.
    os::ReadStatus status = device_->Read(text);
    bool whole = false;
    // Held back until the burst is handed over, but known to be on its way.
    receiving_.store(!text.empty(), std::memory_order_release);
    while (status == os::ReadStatus::Data) {
      const std::size_t needed = remaining != nullptr ? remaining(text) : 1;
      whole = needed == 0;
      // A burst also ends at kBurstLimit bytes, so that a fast source cannot make
      // one delivery (and the decoder's work on it) grow without bound.
      if (whole || text.size() >= kBurstLimit ||
          Clock::now() - start > std::chrono::milliseconds(50)) {
        break;
      }
      if (needed > 1) {
        device_->Pause(static_cast<int>(std::min<std::size_t>(needed, 64)) * charTimeUs_);
        if (ThreadStopRequested(closing_)) {
          break;
        }
        // Mostly the bytes are there by now, and are taken without a wait.
        status = device_->Read(text);
        if (status != os::ReadStatus::WouldBlock) {
          continue;
        }
      }
      status = device_->ReadWithin(byteTimeoutMs_, text);
    }
    if (status == os::ReadStatus::Gone) {
      tlsDeviceGone = true;
    }
    if (text.empty()) {
      receiving_.store(false, std::memory_order_release);
      return;
    }
    // A device layer may hand over more in one read; no delivery exceeds the limit.
    for (std::size_t at = 0; at < text.size(); at += kBurstLimit) {
      const bool last = at + kBurstLimit >= text.size();
      if (last) {
        // Cleared before the handler runs: a listener it wakes sees the bytes, and
        // nothing still on its way.
        receiving_.store(false, std::memory_order_release);
      }
      ReceiveData(text.substr(at, kBurstLimit));
      if (PortThreadLetGo() || ThreadStopRequested(closing_)) {
        return;
      }
    }
    // Only a burst cut at its bounds may have more waiting at once; after a pause or
    // a whole frame, the next Wait sees the next byte.
    if (tlsDeviceGone || whole || status != os::ReadStatus::Data) {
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
  if (const TPortStatusEvent handler = OnChangeStatus) {
    if (!CallPortHandler([this, &handler, status] { handler(*this, status); })) {
      return;
    }
  }
  ForEachPortLink([this, status](TPortLink& link) { link.DoChangeStatus(*this, status); });
}

void TPort::RaiseError(std::uint32_t errorCode) {
  if (const TPortErrorEvent handler = OnError) {
    (void)CallPortHandler([this, &handler, errorCode] { handler(*this, errorCode); });
  }
}

}  // namespace tq4
