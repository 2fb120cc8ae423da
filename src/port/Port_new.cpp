// Line settings and the port component: construction, Active, Settings, Open, Close,
// SendData, ReceiveData and the link list. The event thread's steps live in
// Port_new_thread.cpp, the links in Port_new_links.cpp.
#include "port/Port_new.h"

#include <cerrno>
#include <cmath>
#include <utility>

#include "port/os/SerialDevice.h"

namespace tq4 {

// ---------------------------------------------------------------------------
// TPortSettings

TPortSettings::TPortSettings() {
  portName_ = "COM1";
  dcb_.BaudRate = 19200;
  dcb_.ByteSize = 8;
  dcb_.StopBits = static_cast<std::uint8_t>(TStopBits::One);
  dcb_.Parity = static_cast<std::uint8_t>(TParitys::None);
  dcb_.DCBlength = sizeof(TDcb);
  dcb_.Flags = 3;  // fBinary and fParity, never changed afterwards
  SetDTRControl(TDTRControl::DTR_ENABLE);
}

void TPortSettings::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TPortSettings*>(source);
  if (other == nullptr || other == this) {
    return;
  }
  dcb_ = other->dcb_;
  portName_ = other->portName_;
  escapeXonXoff_ = other->escapeXonXoff_;
  escapeRts_ = other->escapeRts_;
}

// ---------------------------------------------------------------------------
// TCustomPort

TCustomPort::TCustomPort(TComponent* owner) : TComponent(owner) {}

TCustomPort::~TCustomPort() {
  // The component part goes first: owned components (a link owned by its port among
  // them) are freed while the list still exists, so they can leave it.
  while (!Components().empty()) {
    delete Components().back();  // NOLINT(cppcoreguidelines-owning-memory)
  }
  // Then detach what is left, always the last link.
  for (;;) {
    TCustomPortLink* last = nullptr;
    {
      std::lock_guard<std::mutex> lock(linksMutex_);
      if (links_.empty()) {
        break;
      }
      last = links_.back();
    }
    last->SetPort(nullptr);
  }
}

void TCustomPort::SendData(const std::string& AData) {
  if (OnSendData) {
    OnSendData(AData);
  }
  ForEachLink([&AData](TCustomPortLink& link) { link.DoSendData(AData); });
}

void TCustomPort::ReceiveData(const std::string& AData) {
  // The event thread calls a copy of the handler, which stays whole even if the port
  // is destroyed while the handler runs.
  if (const TDataEvent handler = OnReceiveData) {
    if (!CallPortHandler([&handler, &AData] { handler(AData); })) {
      return;
    }
  }
  ForEachLink([&AData](TCustomPortLink& link) { link.DoReceiveData(AData); });
}

std::vector<TCustomPortLink*> TCustomPort::Links() const {
  std::lock_guard<std::mutex> lock(linksMutex_);
  return links_;
}

void TCustomPort::ForEachLink(const std::function<void(TCustomPortLink&)>& notify) {
  std::size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(linksMutex_);
    count = links_.size();
  }
  for (std::size_t i = 0; i < count; ++i) {
    TCustomPortLink* link = LinkAt(i);
    if (link == nullptr) {
      break;  // links left the list during this pass
    }
    if (!CallPortHandler([&notify, link] { notify(*link); })) {
      return;  // the thread was let go: this port may be gone
    }
  }
}

void TCustomPort::ForEachPortLink(const std::function<void(TPortLink&)>& notify) {
  ForEachLink([&notify](TCustomPortLink& link) {
    if (auto* portLink = dynamic_cast<TPortLink*>(&link)) {
      notify(*portLink);
    }
  });
}

void TCustomPort::AddLink(TCustomPortLink* link) {
  std::lock_guard<std::mutex> lock(linksMutex_);
  links_.push_back(link);
}

void TCustomPort::RemoveLink(TCustomPortLink* link) {
  std::lock_guard<std::mutex> lock(linksMutex_);
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    if (*it == link) {
      links_.erase(it);
      return;
    }
  }
}

TCustomPortLink* TCustomPort::LinkAt(std::size_t index) const {
  std::lock_guard<std::mutex> lock(linksMutex_);
  return index < links_.size() ? links_[index] : nullptr;
}

// ---------------------------------------------------------------------------
// TPort

TPort::TPort(TComponent* owner) : TPort(owner, os::SerialDevice::Create()) {}

TPort::TPort(TComponent* owner, std::unique_ptr<os::SerialDevice> device)
    : TCustomPort(owner),
      device_(std::move(device)),
      settings_(std::make_unique<TPortSettings>()) {}

TPort::~TPort() {
  Close();
  ReapFinishing();
}

bool TPort::Active() const {
  if (Designing() || Loading()) {
    return storedActive_;
  }
  return device_->IsOpen() && !lost_.load();
}

void TPort::SetActive(bool on) {
  storedActive_ = on;
  if (Designing() || Loading()) {
    return;
  }
  if (on) {
    Open();
  } else {
    Close();
  }
}

void TPort::Loaded() {
  TCustomPort::Loaded();
  if (storedActive_ && !Designing()) {
    Open();
  }
}

void TPort::SetSettings(const TPortSettings& settings) {
  const bool wasActive = Active();
  if (wasActive) {
    Close();
  }
  settings_->Assign(&settings);
  if (wasActive) {
    Open();
  }
}

int TPort::ByteTimeout(std::int32_t baudRate) {
  if (baudRate <= 0) {
    return -1;
  }
  // nearbyint rounds in the default mode, to nearest with halves to even.
  return static_cast<int>(std::nearbyint(10000.0 / baudRate + 0.5));
}

void TPort::Open() {
  // A device that went away still holds its handle; Close releases it too.
  if (device_->IsOpen()) {
    Close();
  }
  openError_ = TPortOpenError{};
  const int timeout = ByteTimeout(Settings().BaudRate());
  if (timeout < 0) {
    // The time-out would be meaningless; refuse before touching the device.
    openError_ = TPortOpenError{EINVAL, "baud rate must be above 0"};
    return;
  }
  if (!device_->Open(Settings().PortName(), openError_)) {
    return;
  }
  byteTimeoutMs_ = timeout;
  charTimeUs_ = static_cast<int>(10'000'000LL / Settings().BaudRate());
  lost_.store(false);
  // Whether the device accepted every setting does not decide whether it is open.
  (void)device_->Configure(Settings().Dcb());
  if (!device_->FinishOpen(openError_)) {
    return;
  }
  // What came in before this opening (a late answer, line noise) is not for us.
  (void)device_->PurgeInput();
  ForEachPortLink([this](TPortLink& link) { link.DoOpen(*this); });
  device_->ResetWake();
  StartThread();
}

void TPort::Close() {
  bool expected = false;
  if (!closing_.compare_exchange_strong(expected, true)) {
    return;  // a nested Close does nothing
  }
  if (device_->IsOpen()) {
    // The thread is stopped before the device is released, so it never waits on a
    // handle that the system may already have given to someone else.
    StopThread();
    device_->Close();
    lost_.store(false);
  }
  ForEachPortLink([this](TPortLink& link) { link.DoClose(*this); });
  closing_.store(false);
}

void TPort::Reopen() {
  Close();
  Open();
}

bool TPort::Flush() { return device_->Flush(); }

void TPort::PurgeInput() { (void)device_->PurgeInput(); }

void TPort::SendData(const std::string& AData) {
  if (!AData.empty() && device_->IsOpen()) {
    // About one character time per byte, as the platform's write time-out gives it,
    // but never less than 100 ms so a briefly busy reader does not cost bytes.
    const long long budget =
        static_cast<long long>(byteTimeoutMs_) * static_cast<long long>(AData.size());
    const int timeoutMs =
        budget > 100 ? (budget > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(budget)) : 100;
    (void)device_->Write(AData, timeoutMs);  // a failed write is not reported
  }
  TCustomPort::SendData(AData);
}

TPortStatus TPort::Status() const {
  std::lock_guard<std::mutex> lock(statusMutex_);
  return status_;
}

TPortOpenError TPort::LastOpenError() const { return openError_; }

}  // namespace tq4
