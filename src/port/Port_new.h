// The serial port component: line settings (TPortSettings over a 28-byte control
// block), the port itself (TCustomPort, TPort) with its background event thread
// (TPortThread) and modem status record (TPortStatus), and observer links
// (TCustomPortLink, TPortLink) that receive the port's notices beside its own events.
//
// The port talks to the operating system only through the serial-device layer in
// port/os/SerialDevice.h; one backend file per system is chosen by the build.
//
// Threads: every public operation is called from the thread that owns the port (the
// main thread). While the port is open one event thread reads received bytes and
// watches the modem lines; OnReceiveData, the links' DoReceiveData, and (for line
// changes) OnChangeStatus and DoChangeStatus run on that thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Component.h"

namespace tq4 {

namespace os {
class SerialDevice;
}

// ---------------------------------------------------------------------------
// Line settings

// Device-control block: 28 bytes with the members, order, sizes and meanings of the
// Win32 DCB, so a Windows backend can hand it over unchanged and the POSIX backend
// maps it onto termios.
struct TDcb {
  std::uint32_t DCBlength;
  std::uint32_t BaudRate;
  // Bit-field word: 0 fBinary, 1 fParity, 2 fOutxCtsFlow, 3 fOutxDsrFlow,
  // 4-5 fDtrControl, 6 fDsrSensitivity, 7 fTXContinueOnXoff, 8 fOutX, 9 fInX,
  // 10 fErrorChar, 11 fNull, 12-13 fRtsControl, 14 fAbortOnError, 15-31 unused.
  std::uint32_t Flags;
  std::uint16_t wReserved;
  std::uint16_t XonLim;
  std::uint16_t XoffLim;
  std::uint8_t ByteSize;
  std::uint8_t Parity;
  std::uint8_t StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  std::uint16_t wReserved1;
};
static_assert(sizeof(TDcb) == 28, "the control block is 28 bytes");
static_assert(offsetof(TDcb, DCBlength) == 0 && offsetof(TDcb, BaudRate) == 4 &&
                  offsetof(TDcb, Flags) == 8 && offsetof(TDcb, wReserved) == 12 &&
                  offsetof(TDcb, XonLim) == 14 && offsetof(TDcb, XoffLim) == 16 &&
                  offsetof(TDcb, ByteSize) == 18 && offsetof(TDcb, Parity) == 19 &&
                  offsetof(TDcb, StopBits) == 20 && offsetof(TDcb, XonChar) == 21 &&
                  offsetof(TDcb, XoffChar) == 22 && offsetof(TDcb, ErrorChar) == 23 &&
                  offsetof(TDcb, EofChar) == 24 && offsetof(TDcb, EvtChar) == 25 &&
                  offsetof(TDcb, wReserved1) == 26,
              "control block members sit where the Win32 block has them");

// The enumerators' ordinal values are stored in the block unchanged; the names are
// streamed by name and kept letter for letter (HANDHSAKE included).
enum class TParitys : std::uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class TStopBits : std::uint8_t { One = 0, OneAndHalf = 1, Two = 2 };
enum class TDTRControl : std::uint8_t { DTR_DISABLE = 0, DTR_ENABLE = 1, DTR_HANDHSAKE = 2 };
enum class TRTSControl : std::uint8_t {
  RTS_DISABLE = 0,
  RTS_ENABLE = 1,
  RTS_HANDHSAKE = 2,
  RTS_TOGGLE = 3
};

// Line settings of one port: the device name, the control block and two escape flags
// that nothing in the port reads. Setters store what they are given; nothing is
// checked or applied until the port next opens.
class TPortSettings : public TPersistent {
 public:
  TPortSettings();

  // Copies block, port name and escape flags from another TPortSettings; any other
  // source (or none) is ignored.
  void Assign(const TPersistent* source) override;

  const TDcb& Dcb() const { return dcb_; }

  const std::string& PortName() const { return portName_; }
  void SetPortName(const std::string& value) { portName_ = value; }
  std::int32_t BaudRate() const { return static_cast<std::int32_t>(dcb_.BaudRate); }
  void SetBaudRate(std::int32_t value) { dcb_.BaudRate = static_cast<std::uint32_t>(value); }
  std::uint8_t DataBits() const { return dcb_.ByteSize; }
  void SetDataBits(std::uint8_t value) { dcb_.ByteSize = value; }
  TStopBits StopBits() const { return static_cast<TStopBits>(dcb_.StopBits); }
  void SetStopBits(TStopBits value) { dcb_.StopBits = static_cast<std::uint8_t>(value); }
  TParitys Parity() const { return static_cast<TParitys>(dcb_.Parity); }
  void SetParity(TParitys value) { dcb_.Parity = static_cast<std::uint8_t>(value); }

  bool OutXCTSFlow() const { return GetBits(2, 1) != 0; }
  void SetOutXCTSFlow(bool value) { SetBits(2, 1, value ? 1U : 0U); }
  bool OutXDSRFlow() const { return GetBits(3, 1) != 0; }
  void SetOutXDSRFlow(bool value) { SetBits(3, 1, value ? 1U : 0U); }
  TDTRControl DTRControl() const { return static_cast<TDTRControl>(GetBits(4, 2)); }
  void SetDTRControl(TDTRControl value) { SetBits(4, 2, static_cast<std::uint32_t>(value)); }
  TRTSControl RTSControl() const { return static_cast<TRTSControl>(GetBits(12, 2)); }
  void SetRTSControl(TRTSControl value) { SetBits(12, 2, static_cast<std::uint32_t>(value)); }
  bool DSRSensitivity() const { return GetBits(6, 1) != 0; }
  void SetDSRSensitivity(bool value) { SetBits(6, 1, value ? 1U : 0U); }
  bool TXConfinueOnXOFF() const { return GetBits(7, 1) != 0; }
  void SetTXConfinueOnXOFF(bool value) { SetBits(7, 1, value ? 1U : 0U); }
  bool OutX() const { return GetBits(8, 1) != 0; }
  void SetOutX(bool value) { SetBits(8, 1, value ? 1U : 0U); }
  bool InX() const { return GetBits(9, 1) != 0; }
  void SetInX(bool value) { SetBits(9, 1, value ? 1U : 0U); }
  bool ErrorCharReplace() const { return GetBits(10, 1) != 0; }
  void SetErrorCharReplace(bool value) { SetBits(10, 1, value ? 1U : 0U); }
  bool DiscardNulls() const { return GetBits(11, 1) != 0; }
  void SetDiscardNulls(bool value) { SetBits(11, 1, value ? 1U : 0U); }
  bool AbortOnError() const { return GetBits(14, 1) != 0; }
  void SetAbortOnError(bool value) { SetBits(14, 1, value ? 1U : 0U); }

  std::uint16_t XonLimit() const { return dcb_.XonLim; }
  void SetXonLimit(std::uint16_t value) { dcb_.XonLim = value; }
  std::uint16_t XoffLimit() const { return dcb_.XoffLim; }
  void SetXoffLimit(std::uint16_t value) { dcb_.XoffLim = value; }
  char XonChar() const { return dcb_.XonChar; }
  void SetXonChar(char value) { dcb_.XonChar = value; }
  char XoffChar() const { return dcb_.XoffChar; }
  void SetXoffChar(char value) { dcb_.XoffChar = value; }
  char ErrorChar() const { return dcb_.ErrorChar; }
  void SetErrorChar(char value) { dcb_.ErrorChar = value; }
  char EOFChar() const { return dcb_.EofChar; }
  void SetEOFChar(char value) { dcb_.EofChar = value; }
  char EventChar() const { return dcb_.EvtChar; }
  void SetEventChar(char value) { dcb_.EvtChar = value; }

  bool EscapeRTS() const { return escapeRts_; }
  void SetEscapeRTS(bool value) { escapeRts_ = value; }
  bool EscapeXON_XOFF() const { return escapeXonXoff_; }  // NOLINT(readability-identifier-naming)
  void SetEscapeXON_XOFF(bool value) { escapeXonXoff_ = value; }

 private:
  std::uint32_t GetBits(unsigned shift, unsigned width) const {
    return (dcb_.Flags >> shift) & ((1U << width) - 1U);
  }
  // Replaces the field: flags = (flags OR mask) AND ((value SHL shift) OR NOT mask).
  void SetBits(unsigned shift, unsigned width, std::uint32_t value) {
    const std::uint32_t mask = ((1U << width) - 1U) << shift;
    dcb_.Flags = (dcb_.Flags | mask) & ((value << shift) | ~mask);
  }

  std::string portName_;
  bool escapeXonXoff_ = false;
  bool escapeRts_ = false;
  TDcb dcb_{};
};

// ---------------------------------------------------------------------------
// Port

class TCustomPortLink;
class TPortLink;
class TPort;
class TPortThread;

// Line-event flags the event thread reacts to (values of the Win32 comm events).
inline constexpr std::uint32_t kEvRxChar = 0x0001;
inline constexpr std::uint32_t kEvRxFlag = 0x0002;
inline constexpr std::uint32_t kEvTxEmpty = 0x0004;
inline constexpr std::uint32_t kEvCts = 0x0008;
inline constexpr std::uint32_t kEvDsr = 0x0010;
inline constexpr std::uint32_t kEvRlsd = 0x0020;
inline constexpr std::uint32_t kEvBreak = 0x0040;
inline constexpr std::uint32_t kEvErr = 0x0080;
inline constexpr std::uint32_t kEvRing = 0x0100;
// The events a port enables: received data, transmit empty, the four modem lines
// and line errors.
inline constexpr std::uint32_t kPortEventMask = 0x1BD;

// Line errors reported by OnError (the values of the Win32 CE_ flags), and the loss
// of the device, which has no such flag.
inline constexpr std::uint32_t kCeRxOver = 0x0001;       // input buffer overflow
inline constexpr std::uint32_t kCeOverrun = 0x0002;      // character overrun
inline constexpr std::uint32_t kCeRxParity = 0x0004;     // parity error
inline constexpr std::uint32_t kCeFrame = 0x0008;        // framing error
inline constexpr std::uint32_t kCeBreak = 0x0010;        // break condition
inline constexpr std::uint32_t kCeDeviceGone = 0x10000;  // the device went away

// Modem status: four input lines and the DTR line as the applied block sets it.
struct TPortStatus {
  bool CTS = false;
  bool DSR = false;
  bool Ring = false;
  bool RLSD = false;
  bool DTR = false;
  friend bool operator==(const TPortStatus&, const TPortStatus&) = default;
};

enum class TThreadPriority : std::uint8_t {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};

using TDataEvent = std::function<void(const std::string& AData)>;
using TPortEvent = std::function<void(TPort& APort)>;
using TPortStatusEvent = std::function<void(TPort& APort, TPortStatus APortStatus)>;
using TPortErrorEvent = std::function<void(TPort& APort, std::uint32_t AErrorCode)>;

// The longest text one OnReceiveData carries; a longer burst is split.
inline constexpr std::size_t kBurstLimit = 4096;

// How many more characters the frame that received text belongs to needs at the
// least: 0 when the text ends where a frame of the line's protocol ends. The port
// hands such a burst over at once, instead of after one more character time of
// silence, and while a frame is still short by N characters it sleeps N character
// times before it reads again, so a reply costs a few wake-ups, not one a byte.
using TFrameRemaining = std::size_t (*)(std::string_view burst);

// Calls a handler (an event or a link notice) on behalf of a port. On the port's event
// thread the call is skipped once the port has asked the thread to stop, and false
// comes back when the port stopped waiting for the handler and let the thread go:
// the port may be gone, so the caller returns at once without touching it. On any
// other thread it simply calls and returns true.
bool CallPortHandler(const std::function<void()>& call);
// True on an event thread that its port has let go (see CallPortHandler).
bool PortThreadLetGo();

// Removes the lock files that the ports of this process hold, and the exclusive-use
// flags of their devices (the UUCP lock files and TIOCEXCL of POSIX systems; nothing
// on Windows), leaving the ports otherwise as they are. Safe to call from a signal
// handler, for a program that a signal is about to end.
void RemoveHeldPortLocks();

// Abstract port: the link list and the two data events.
class TCustomPort : public TComponent {
 public:
  explicit TCustomPort(TComponent* owner = nullptr);
  // Frees owned components, then detaches every remaining link, always the last one.
  ~TCustomPort() override;

  virtual bool Active() const = 0;  // GetActive
  virtual void SetActive(bool on) = 0;
  virtual bool Flush() = 0;
  // Raises OnSendData, then every link's DoSendData.
  virtual void SendData(const std::string& AData);
  // Raises OnReceiveData, then every link's DoReceiveData.
  virtual void ReceiveData(const std::string& AData);

  // A copy of the registered links, in registration order.
  std::vector<TCustomPortLink*> Links() const;

  TDataEvent OnReceiveData;
  TDataEvent OnSendData;

 protected:
  // Calls `notify` for each link from the first to the last, taking the count once.
  // A link removed meanwhile is skipped safely; one added is not called this pass.
  void ForEachLink(const std::function<void(TCustomPortLink&)>& notify);
  // The same, for links that are TPortLink objects only.
  void ForEachPortLink(const std::function<void(TPortLink&)>& notify);

 private:
  friend class TCustomPortLink;
  void AddLink(TCustomPortLink* link);
  void RemoveLink(TCustomPortLink* link);
  TCustomPortLink* LinkAt(std::size_t index) const;

  mutable std::mutex linksMutex_;  // guards the list itself, never held across a call
  std::vector<TCustomPortLink*> links_;
};

// Why the last Open failed: the system's error number and its text; Errno 0 when the
// last Open succeeded or none was tried.
struct TPortOpenError {
  int Errno = 0;
  std::string Message;
};

// The concrete serial port.
class TPort : public TCustomPort {
 public:
  explicit TPort(TComponent* owner = nullptr);
  // A port over a device layer of the caller's choosing (tests use a scripted one).
  TPort(TComponent* owner, std::unique_ptr<os::SerialDevice> device);
  ~TPort() override;

  // While designing or loading: the stored value. Otherwise: whether a device is open
  // and has not gone away (a device that hung up reads False until the next Open).
  bool Active() const override;
  void SetActive(bool on) override;

  TPortSettings& Settings() { return *settings_; }
  const TPortSettings& Settings() const { return *settings_; }
  // Closes an open port, copies `settings` into the port's own object, reopens.
  void SetSettings(const TPortSettings& settings);

  TThreadPriority Priority() const { return priority_; }
  void SetPriority(TThreadPriority value) { priority_ = value; }

  void Open();
  void Close();
  void Reopen();
  bool Flush() override;
  void SendData(const std::string& AData) override;
  // Discards the bytes received and not yet read. Open does it too.
  void PurgeInput();

  // The last modem status seen (kept across Close).
  TPortStatus Status() const;
  // The reason the last Open failed, for display beside "Port locked".
  TPortOpenError LastOpenError() const;
  // Tells the port where a reply ends (nullptr: at a pause of one character time
  // only). May be set from any thread; the next burst uses it.
  void SetFrameRemaining(TFrameRemaining remaining) { frameRemaining_.store(remaining); }
  // True while the event thread holds received bytes it has not handed over yet
  // (it gathers a burst until its frame is whole): something is arriving. A
  // listener that waits for the first byte of a reply waits on while this holds.
  bool Receiving() const { return receiving_.load(std::memory_order_acquire); }

  // Per-byte time-out in ms for a baud rate: 10000 / rate + 0.5 rounded half to even.
  // Returns -1 for a rate of 0 or below.
  static int ByteTimeout(std::int32_t baudRate);
  // True when some flag f of `flags` has all its bits in `mask`.
  static bool EventInMask(std::uint32_t mask, std::initializer_list<std::uint32_t> flags);

  TPortStatusEvent OnChangeStatus;
  // Raised on the event thread with the kCe* bits of line errors seen (overrun,
  // parity, framing, break), and with kCeDeviceGone once when the device goes away
  // (Active reads False from then on).
  TPortErrorEvent OnError;

 protected:
  void Loaded() override;

  // Event thread steering and the thread's own steps.
  void StartThread();
  void StopThread();
  void WaitEvents();
  void HandleEvents(std::uint32_t mask);
  void ReadBurst(std::uint32_t mask);
  void CheckStatus();
  void StatusChanged();
  void RaiseError(std::uint32_t errorCode);

 private:
  // Joins a thread that was stopped from one of its own handlers.
  void ReapFinishing();

  friend class TPortThread;

  TThreadPriority priority_ = TThreadPriority::tpNormal;
  bool storedActive_ = false;
  std::unique_ptr<os::SerialDevice> device_;  // its handle is atomic inside
  std::unique_ptr<TPortSettings> settings_;
  std::atomic<TPortThread*> threadOwned_{nullptr};  // owner's side, joined by StopThread
  // A thread stopped from its own handler, still to be joined.
  std::atomic<TPortThread*> finishing_{nullptr};
  std::atomic<bool> closing_{false};
  std::atomic<bool> lost_{false};  // the device went away while open
  int byteTimeoutMs_ = 1;          // set by Open before the thread starts
  std::atomic<TFrameRemaining> frameRemaining_{nullptr};
  std::atomic<bool> receiving_{false};  // Receiving()
  int charTimeUs_ = 1000;               // one character (10 bits) at the rate, set by Open
  mutable std::mutex statusMutex_;
  TPortStatus status_;
  TPortOpenError openError_;
};

// ---------------------------------------------------------------------------
// Links

// Abstract observer of a port's data notices.
class TCustomPortLink : public TComponent {
 public:
  explicit TCustomPortLink(TComponent* owner = nullptr);
  ~TCustomPortLink() override;  // Unregister

  TCustomPort* Port() const { return port_; }
  // Moves the link to `port` (or detaches it with nullptr), appending it to the end of
  // the new port's list; setting the current port again does nothing.
  void SetPort(TCustomPort* port);

  virtual void DoReceiveData(const std::string& AData) = 0;
  virtual void DoSendData(const std::string& AData) = 0;

 protected:
  // Removes the link from its port's list; leaves Port() as it was, because SetPort
  // or the destructor follow at once (called alone it would leave Port() stale).
  void Unregister();

 private:
  TCustomPort* port_ = nullptr;
};

// Concrete observer that turns each notice into an event.
class TPortLink : public TCustomPortLink {
 public:
  explicit TPortLink(TComponent* owner = nullptr);

  TPort* Port() const;  // the port as a TPort
  void SetPort(TPort* port) { TCustomPortLink::SetPort(port); }

  void DoReceiveData(const std::string& AData) override;
  void DoSendData(const std::string& AData) override;
  virtual void DoChangeStatus(TPort& APort, TPortStatus APortStatus);
  virtual void DoOpen(TPort& APort);
  virtual void DoClose(TPort& APort);

  TDataEvent OnReceiveData;
  TDataEvent OnSendData;
  TPortStatusEvent OnChangeStatus;
  TPortEvent OnOpen;
  TPortEvent OnClose;
};

}  // namespace tq4
