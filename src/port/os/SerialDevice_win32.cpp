// Windows backend of the serial-device layer: the Win32 communications API on a COM
// device opened for exclusive, overlapped use. The 28-byte line block goes to
// SetCommState as it is; line events come from an overlapped WaitCommEvent, which
// the event thread waits on together with its own wake-up event, so a stop never
// needs to end the thread by force. Received bytes are read with overlapped
// ReadFile; writes use their own overlapped record, so a write may run while the
// event thread waits on the same handle.
//
// Time-outs: the driver's read time-outs are set so that ReadFile returns at once
// with what is queued, and the waits for more bytes and for a write to finish are
// timed here, on the overlapped operations. The port decides how long each may
// take; the driver need not know the baud rate's character time.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/os/WinText.h"
#include "port/os/SerialDevice.h"

namespace tq4::os {
namespace {

static_assert(sizeof(DCB) == sizeof(TDcb), "the line block is the Win32 DCB");

// Both driver queues, in bytes.
constexpr DWORD kQueueSize = 5000;
// The events the port reacts to: received bytes, output empty, the four modem input
// lines and line errors (not EV_RXFLAG, not EV_BREAK).
constexpr DWORD kEventMask = EV_RXCHAR | EV_TXEMPTY | EV_CTS | EV_DSR | EV_RLSD | EV_ERR | EV_RING;
static_assert(kEventMask == 0x1BD);
// What is left when the device cannot report modem-line events.
constexpr DWORD kEventMaskWithoutLines = EV_RXCHAR | EV_TXEMPTY | EV_ERR;
// Largest single read.
constexpr DWORD kReadChunk = 4096;

// How long the event thread waits for a line event before it asks the device
// whether it is still there: a vanished device need not end a pending
// WaitCommEvent (Wine's never does when the far end of a pseudo-terminal closes).
constexpr DWORD kPresenceCheckMs = 500;

// The failures a device gives once it has gone away: a USB adapter pulled out
// (access denied, bad command, "a device attached to the system is not
// functioning", aborted or removed), and the far end of a pseudo-terminal that
// Wine maps as a COM port closed ("the device is not ready", from Linux's EIO).
bool DeviceGone(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_BAD_COMMAND ||
         error == ERROR_OPERATION_ABORTED || error == ERROR_DEVICE_REMOVED ||
         error == ERROR_INVALID_HANDLE || error == ERROR_DEVICE_NOT_CONNECTED ||
         error == ERROR_GEN_FAILURE || error == ERROR_NOT_READY;
}

std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n != 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) {
    LocalFree(text);
  }
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' ||
                           wide.back() == L'.')) {
    wide.pop_back();
  }
  return wide.empty() ? "system error " + std::to_string(error) : win32::AnsiFromWide(wide);
}

// The reason an open failed, in the error numbers the rest of the program reads:
// in use, no such port, no permission, or another failure with the system's text.
TPortOpenError OpenError(const std::string& name, DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:  // what Windows answers for a COM port already open
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return {EBUSY, name + ": in use by another program"};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_REMOVED:
      return {ENOENT, name + ": no such port"};
    case ERROR_PRIVILEGE_NOT_HELD:
      return {EACCES, name + ": " + SystemText(error)};
    default:
      return {EIO, name + ": " + SystemText(error)};
  }
}

// "COMn" (any letter case) becomes \\.\COMn, which every COM port answers to (COM10
// and above only to this form); a name that already starts with \\ is a device path
// and is used as it is, as is anything else.
std::wstring DevicePath(const std::string& name) {
  const bool com = name.size() > 3 && name.size() <= 12 && (name[0] == 'C' || name[0] == 'c') &&
                   (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
                   name.find_first_not_of("0123456789", 3) == std::string::npos;
  if (com) {
    return L"\\\\.\\" + win32::WideFromAnsi(name);
  }
  return win32::WideFromAnsi(name);
}

// An OVERLAPPED record with its own manual-reset event.
struct Overlapped {
  Overlapped() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Overlapped() {
    if (ov.hEvent != nullptr) {
      CloseHandle(ov.hEvent);
    }
  }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;
  // Readies the record for a new operation.
  OVERLAPPED* Start() {
    HANDLE event = ov.hEvent;
    ov = OVERLAPPED{};
    ov.hEvent = event;
    ResetEvent(event);
    return &ov;
  }
  OVERLAPPED ov{};
};

class Win32SerialDevice final : public SerialDevice {
 public:
  Win32SerialDevice() : wake_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ~Win32SerialDevice() override {
    Close();
    if (wake_ != nullptr) {
      CloseHandle(wake_);
    }
  }

  bool Open(const std::string& name, TPortOpenError& error) override {
    Close();
    // Port names are at most 254 bytes (a 255-byte buffer with its terminator);
    // longer names are refused rather than cut to a different device.
    if (name.size() > 254) {
      error = {ENAMETOOLONG, "port name longer than 254 bytes"};
      return false;
    }
    if (name.empty() || name.find('\0') != std::string::npos) {
      error = {ENOENT, "no port name, or one that contains a zero byte"};
      return false;
    }
    if (wake_ == nullptr || waitOv_.ov.hEvent == nullptr || readOv_.ov.hEvent == nullptr ||
        writeOv_.ov.hEvent == nullptr) {
      error = {ENOMEM, "CreateEvent: cannot create the port's events"};
      return false;
    }
    const std::wstring path = DevicePath(name);
    const TPortOpenError notSerial{ENOTTY, name + " is not a serial port"};
    // A file or folder on a disk is refused before it is even opened.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DEVICE) == 0) {
      error = notSerial;
      return false;
    }
    // Share mode 0: no other program may open the port while we hold it.
    const HANDLE h =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      error = OpenError(name, GetLastError());
      return false;
    }
    // Only a character device that answers the communications calls is a serial
    // port (NUL, a console or a pipe is not); checked before any byte is written.
    DCB probe{};
    probe.DCBlength = sizeof probe;
    if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &probe)) {
      CloseHandle(h);
      error = notSerial;
      return false;
    }
    lineErrors_ = 0;
    gone_.store(false);
    waitPending_ = false;
    pending_ = wrNone;
    eventMask_ = kEventMask;
    haveApplied_ = false;
    handle_.store(h);
    open_.store(true);
    return true;
  }

  bool Configure(const TDcb& dcb) override {
    const HANDLE h = handle_.load();
    if (h == INVALID_HANDLE_VALUE) {
      return false;
    }
    applied_ = dcb;
    haveApplied_ = true;
    bool ok = true;
    DCB block{};
    std::memcpy(&block, &dcb, sizeof block);  // the block as it is, DCBlength included
    if (!SetCommState(h, &block)) {
      ok = false;
    }
    if (!SetupComm(h, kQueueSize, kQueueSize)) {
      ok = false;
    }
    // Reads return at once with what is queued; writes have no driver time-out (the
    // caller's limit is applied to the overlapped write).
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(h, &timeouts)) {
      ok = false;
    }
    eventMask_ = kEventMask;
    if (!SetCommMask(h, eventMask_)) {
      ok = false;
    }
    return ok;
  }

  bool CurrentDcb(TDcb& dcb) const override {
    const HANDLE h = handle_.load();
    if (h == INVALID_HANDLE_VALUE) {
      return false;
    }
    DCB block{};
    block.DCBlength = sizeof block;
    if (GetCommState(h, &block)) {
      std::memcpy(&dcb, &block, sizeof dcb);
      return true;
    }
    if (!haveApplied_) {
      return false;
    }
    dcb = applied_;
    return true;
  }

  bool IsOpen() const override { return open_.load(); }

  void Close() override {
    if (!open_.load()) {
      return;
    }
    ReleaseHandle();
    open_.store(false);
    haveApplied_ = false;
  }

  bool Write(const std::string& data, int timeoutMs) override {
    std::shared_lock<std::shared_mutex> lock(handleMutex_);
    const HANDLE h = handle_.load();
    if (h == INVALID_HANDLE_VALUE) {
      return false;
    }
    if (data.empty()) {
      return true;
    }
    OVERLAPPED* ov = writeOv_.Start();
    DWORD written = 0;
    if (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), nullptr, ov)) {
      const DWORD err = GetLastError();
      if (err != ERROR_IO_PENDING) {
        return WriteFailed(err);
      }
      const DWORD limit = timeoutMs < 0 ? 0 : static_cast<DWORD>(timeoutMs);
      if (WaitForSingleObject(ov->hEvent, limit) != WAIT_OBJECT_0) {
        // The write time-out passed: stop the write and wait until the driver has
        // let go of the record.
        CancelIoEx(h, ov);
        (void)GetOverlappedResult(h, ov, &written, TRUE);
        return false;
      }
    }
    if (!GetOverlappedResult(h, ov, &written, TRUE)) {
      return WriteFailed(GetLastError());
    }
    return written == data.size();
  }

  bool Flush() override {
    std::shared_lock<std::shared_mutex> lock(handleMutex_);
    const HANDLE h = handle_.load();
    return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) != 0;
  }

  std::uint32_t Wait() override {
    if (gone_.load()) {
      return wrHangup;
    }
    if (WaitForSingleObject(wake_, 0) == WAIT_OBJECT_0) {
      return wrWoken;
    }
    if (lineErrors_ != 0) {
      return wrError;  // errors a read or an earlier wait collected
    }
    if (pending_ != wrNone) {
      // Line events that a wait for bytes saw earlier.
      const std::uint32_t seen = pending_;
      pending_ = wrNone;
      return seen;
    }
    // Each time the check's interval passes without an event, WaitForEvent asks
    // the device whether it is still there (ClearCommError fails once it is not).
    for (;;) {
      const std::uint32_t seen = WaitForEvent(kPresenceCheckMs);
      if (seen != wrNone) {
        return seen;
      }
    }
  }

  void Wake() override { SetEvent(wake_); }

  void ResetWake() override { ResetEvent(wake_); }

  // Windows waits in whole milliseconds; a shorter pause is none, and the read
  // that follows waits for the bytes instead.
  void Pause(int microseconds) override {
    if (microseconds >= 1000) {
      (void)WaitForSingleObject(wake_, static_cast<DWORD>(microseconds / 1000));
    }
  }

  ReadStatus Read(std::string& out) override {
    // One read of at most kReadChunk bytes: a source that keeps the queue full
    // cannot hold the caller here, which calls again for more.
    DWORD queued = 0;
    if (!Queued(queued)) {
      return ReadStatus::Gone;
    }
    if (queued == 0) {
      return ReadStatus::WouldBlock;
    }
    return ReadUpTo(queued < kReadChunk ? queued : kReadChunk, out);
  }

  ReadStatus ReadWithin(int timeoutMs, std::string& out) override {
    const ULONGLONG deadline =
        GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
      DWORD queued = 0;
      if (!Queued(queued)) {
        return ReadStatus::Gone;
      }
      if (queued > 0) {
        return ReadUpTo(queued < kReadChunk ? queued : kReadChunk, out);
      }
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) {
        return ReadStatus::WouldBlock;
      }
      const std::uint32_t seen = WaitForEvent(static_cast<DWORD>(deadline - now));
      if ((seen & wrHangup) != 0) {
        return ReadStatus::Gone;
      }
      // Line events seen meanwhile are reported by the next Wait.
      pending_ |= seen & (wrLineTick | wrError);
      if ((seen & wrWoken) != 0) {
        return ReadStatus::WouldBlock;
      }
    }
  }

  ModemLines GetModemLines() override {
    ModemLines lines;
    const HANDLE h = handle_.load();
    DWORD status = 0;
    if (h == INVALID_HANDLE_VALUE || !GetCommModemStatus(h, &status)) {
      return lines;
    }
    lines.valid = true;
    lines.cts = (status & MS_CTS_ON) != 0;
    lines.dsr = (status & MS_DSR_ON) != 0;
    lines.ring = (status & MS_RING_ON) != 0;
    lines.rlsd = (status & MS_RLSD_ON) != 0;
    return lines;
  }

  std::uint32_t TakeLineErrors() override {
    DWORD unused = 0;
    (void)Queued(unused);  // collects what the driver has seen since
    const std::uint32_t errors = lineErrors_;
    lineErrors_ = 0;
    return errors;
  }

  bool PurgeInput() override {
    std::shared_lock<std::shared_mutex> lock(handleMutex_);
    const HANDLE h = handle_.load();
    // Only the queue is cleared: aborting the event thread's read as well
    // (PURGE_RXABORT) would look to it like a device that went away.
    return h != INVALID_HANDLE_VALUE && PurgeComm(h, PURGE_RXCLEAR) != 0;
  }

  void Release() override {
    // The device is closed at once, so a replugged adapter gets its name back; the
    // port stays open (IsOpen) until Close, and writes meanwhile fail quietly.
    ReleaseHandle();
  }

 private:
  // A write that failed because the device has gone tells the event thread at
  // once, which lets go of the device; the next exchange opens it again.
  // Returns false, the write's result.
  bool WriteFailed(DWORD error) {
    if (DeviceGone(error)) {
      gone_.store(true);
      SetEvent(wake_);
    }
    return false;
  }

  // Ends every operation on the handle, waits until the driver has let go of the
  // records, and closes the handle. Called by the event thread (Release) or, once
  // that thread has ended, by the owner (Close).
  void ReleaseHandle() {
    const HANDLE h = handle_.load();
    if (h == INVALID_HANDLE_VALUE) {
      return;
    }
    // Output still queued is dropped, so a stalled line cannot hold the close. An
    // empty mask completes a pending WaitCommEvent; CancelIoEx ends a write that the
    // owner may be waiting for.
    PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
    SetCommMask(h, 0);
    CancelIoEx(h, nullptr);
    if (waitPending_) {
      DWORD ignored = 0;
      (void)GetOverlappedResult(h, &waitOv_.ov, &ignored, TRUE);
      waitPending_ = false;
    }
    std::unique_lock<std::shared_mutex> lock(handleMutex_);
    handle_.store(INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }

  // Bytes waiting in the driver's input queue; also takes the line errors the driver
  // has seen (kept for TakeLineErrors) and clears them, as an error would otherwise
  // stop reads on a device set to abort on errors. False when the device has gone.
  bool Queued(DWORD& queued) {
    const HANDLE h = handle_.load();
    DWORD errors = 0;
    COMSTAT stat{};
    if (h == INVALID_HANDLE_VALUE) {
      return false;
    }
    if (!ClearCommError(h, &errors, &stat)) {
      if (DeviceGone(GetLastError())) {
        return false;
      }
      queued = 0;
      return true;
    }
    queued = stat.cbInQue;
    lineErrors_ |= LineErrors(errors);
    return true;
  }

  // The kCe* bits of Port_new.h for the CE_* bits of ClearCommError.
  static std::uint32_t LineErrors(DWORD errors) {
    std::uint32_t bits = 0;
    bits |= (errors & CE_RXOVER) != 0 ? kCeRxOver : 0;
    bits |= (errors & CE_OVERRUN) != 0 ? kCeOverrun : 0;
    bits |= (errors & CE_RXPARITY) != 0 ? kCeRxParity : 0;
    bits |= (errors & CE_FRAME) != 0 ? kCeFrame : 0;
    bits |= (errors & CE_BREAK) != 0 ? kCeBreak : 0;
    return bits;
  }

  // Reads up to `count` bytes that are queued (the driver's read time-out makes the
  // read return at once).
  ReadStatus ReadUpTo(DWORD count, std::string& out) {
    const HANDLE h = handle_.load();
    char buf[kReadChunk];
    OVERLAPPED* ov = readOv_.Start();
    DWORD got = 0;
    if (!ReadFile(h, buf, count, nullptr, ov)) {
      const DWORD err = GetLastError();
      if (err != ERROR_IO_PENDING) {
        return DeviceGone(err) ? ReadStatus::Gone : ReadStatus::WouldBlock;
      }
    }
    if (!GetOverlappedResult(h, ov, &got, TRUE)) {
      return DeviceGone(GetLastError()) ? ReadStatus::Gone : ReadStatus::WouldBlock;
    }
    if (got == 0) {
      return ReadStatus::WouldBlock;
    }
    out.append(buf, got);
    return ReadStatus::Data;
  }

  // Waits up to `limit` ms for a line event or the wake-up event; a WaitCommEvent
  // left pending by an earlier call is waited on again rather than started anew.
  std::uint32_t WaitForEvent(DWORD limit) {
    const HANDLE h = handle_.load();
    if (h == INVALID_HANDLE_VALUE) {
      return wrHangup;
    }
    // Bytes queued before the wait began give no event of their own.
    DWORD queued = 0;
    if (!Queued(queued)) {
      return wrHangup;
    }
    if (lineErrors_ != 0 || queued > 0) {
      return (lineErrors_ != 0 ? wrError : wrNone) | (queued > 0 ? wrReadable : wrNone);
    }
    if (!waitPending_) {
      const std::uint32_t started = StartWaitCommEvent(h);
      if (started != wrNone) {
        return started;
      }
    }
    const HANDLE events[2] = {waitOv_.ov.hEvent, wake_};
    const DWORD which = WaitForMultipleObjects(2, events, FALSE, limit);
    if (which == WAIT_OBJECT_0 + 1) {
      // The pending wait stays for the next call.
      return gone_.load() ? wrHangup : wrWoken;
    }
    if (which != WAIT_OBJECT_0) {
      return wrNone;  // the limit passed
    }
    waitPending_ = false;
    DWORD ignored = 0;
    if (!GetOverlappedResult(h, &waitOv_.ov, &ignored, FALSE)) {
      // An aborted wait may mean the device went away, or only that the driver
      // dropped the wait (Wine does on a port without modem lines): the device's
      // own state decides.
      DWORD unused = 0;
      return DeviceGone(GetLastError()) && !Queued(unused) ? wrHangup : wrNone;
    }
    return Translate(events_);
  }

  // Starts an overlapped WaitCommEvent. Returns wrNone while it is pending, or what
  // it found when it finished at once or failed.
  std::uint32_t StartWaitCommEvent(HANDLE h) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      events_ = 0;
      OVERLAPPED* ov = waitOv_.Start();
      if (WaitCommEvent(h, &events_, ov)) {
        return Translate(events_);
      }
      const DWORD err = GetLastError();
      if (err == ERROR_IO_PENDING) {
        waitPending_ = true;
        return wrNone;
      }
      if (DeviceGone(err)) {
        return wrHangup;
      }
      if (eventMask_ != kEventMaskWithoutLines &&
          (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_PARAMETER)) {
        // A device without modem lines (a virtual port) refuses their events; wait
        // for the others.
        eventMask_ = kEventMaskWithoutLines;
        SetCommMask(h, eventMask_);
        continue;
      }
      break;
    }
    // Any other failure would repeat at once; wait a little (or for a wake-up)
    // instead of spinning.
    return WaitForSingleObject(wake_, 100) == WAIT_OBJECT_0 ? wrWoken : wrNone;
  }

  static std::uint32_t Translate(DWORD events) {
    std::uint32_t seen = wrNone;
    if ((events & EV_RXCHAR) != 0) {
      seen |= wrReadable;
    }
    if ((events & (EV_CTS | EV_DSR | EV_RLSD | EV_RING)) != 0) {
      seen |= wrLineTick;
    }
    if ((events & EV_ERR) != 0) {
      seen |= wrError;
    }
    return seen;
  }

  std::atomic<HANDLE> handle_{INVALID_HANDLE_VALUE};
  std::atomic<bool> open_{false};
  std::atomic<bool> gone_{false};  // a write found the device gone
  // Held shared by a write or flush on the owner's side while it uses the handle,
  // and exclusively while the handle is closed.
  std::shared_mutex handleMutex_;
  HANDLE wake_ = nullptr;
  Overlapped waitOv_;   // event thread: WaitCommEvent
  Overlapped readOv_;   // event thread: ReadFile
  Overlapped writeOv_;  // owner: WriteFile
  bool waitPending_ = false;
  DWORD events_ = 0;  // filled in by the pending WaitCommEvent
  DWORD eventMask_ = kEventMask;
  std::uint32_t pending_ = wrNone;
  std::uint32_t lineErrors_ = 0;  // event thread: kCe* bits not yet taken
  TDcb applied_{};
  bool haveApplied_ = false;
};

}  // namespace

// Windows keeps no lock files: the exclusive open ends with the process.
void SerialDevice::RemoveHeldLocks() {}

void SerialDevice::SetCurrentThreadPriority(TThreadPriority priority) {
  int value = THREAD_PRIORITY_NORMAL;
  switch (priority) {
    case TThreadPriority::tpIdle:
      value = THREAD_PRIORITY_IDLE;
      break;
    case TThreadPriority::tpLowest:
      value = THREAD_PRIORITY_LOWEST;
      break;
    case TThreadPriority::tpLower:
      value = THREAD_PRIORITY_BELOW_NORMAL;
      break;
    case TThreadPriority::tpNormal:
      value = THREAD_PRIORITY_NORMAL;
      break;
    case TThreadPriority::tpHigher:
      value = THREAD_PRIORITY_ABOVE_NORMAL;
      break;
    case TThreadPriority::tpHighest:
      value = THREAD_PRIORITY_HIGHEST;
      break;
    case TThreadPriority::tpTimeCritical:
      value = THREAD_PRIORITY_TIME_CRITICAL;
      break;
  }
  (void)SetThreadPriority(GetCurrentThread(), value);
}

std::unique_ptr<SerialDevice> SerialDevice::Create() {
  return std::make_unique<Win32SerialDevice>();
}

}  // namespace tq4::os
