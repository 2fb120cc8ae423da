// The serial-device layer under TPort: the few operations the port needs from the
// operating system, one backend file per system (SerialDevice_posix.cpp here), chosen by
// the build. Nothing above this interface knows which system it runs on.
//
// Threads: Open, Configure, Write, Flush, PurgeInput, Close and Wake are called by the
// thread that owns the port; Wait, Read, ReadWithin, GetModemLines, TakeLineErrors
// and Release by the port's event thread.
//
// Open refuses (error.Errno ENOTTY, message "<name> is not a serial port") anything
// that is not a serial device, before any byte could be written to it. Close drops
// output still queued, so a stalled line cannot hold it.
// The handle is atomic so IsOpen may be asked from either side; Close is only called
// once the event thread has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "port/Port_new.h"

namespace tq4::os {

// What Wait saw on the device.
enum WaitResult : std::uint32_t {
  wrNone = 0,
  wrReadable = 1U << 0,  // bytes are waiting to be read
  wrWoken = 1U << 1,     // Wake was called
  wrLineTick = 1U << 2,  // time to re-read the modem lines
  wrError = 1U << 3,     // the device reported a line error
  wrHangup = 1U << 4,    // the device went away (hang-up, unplugged)
};

// Result of one Read call.
enum class ReadStatus : std::uint8_t { Data, WouldBlock, Gone };

// Modem input lines; a field is only meaningful when `valid` is set.
struct ModemLines {
  bool valid = false;
  bool cts = false;
  bool dsr = false;
  bool ring = false;
  bool rlsd = false;
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // Opens `name` for exclusive use. On failure the device stays closed and `error`
  // holds the reason.
  virtual bool Open(const std::string& name, TPortOpenError& error) = 0;
  // Ends an Open once the line is set up: waits for the checks that ran beside the
  // set-up (another program holding the device). On a refusal the device is closed,
  // `error` holds the reason and false comes back. Write waits for them as well.
  virtual bool FinishOpen(TPortOpenError& error) {
    (void)error;
    return IsOpen();
  }
  // Applies the line block: rate, framing, flow control, DTR and RTS. Returns whether
  // every part was accepted; the port does not depend on it.
  virtual bool Configure(const TDcb& dcb) = 0;
  // The block last applied with Configure (the device's current state).
  virtual bool CurrentDcb(TDcb& dcb) const = 0;
  virtual bool IsOpen() const = 0;
  // Stops the device; a no-op when closed.
  virtual void Close() = 0;

  // Writes all of `data`, waiting up to `timeoutMs` in all for room. Returns whether
  // everything was written.
  virtual bool Write(const std::string& data, int timeoutMs) = 0;
  // Waits until everything written has left the device.
  virtual bool Flush() = 0;

  // Blocks until bytes arrive, Wake is called, the line timer ticks or the device
  // fails. Returns a set of WaitResult bits.
  virtual std::uint32_t Wait() = 0;
  // Ends a Wait (or the next one) at once; safe from any thread.
  virtual void Wake() = 0;
  // Clears a pending Wake.
  virtual void ResetWake() = 0;
  // Sleeps `microseconds` (as finely as the system can), or until Wake is called.
  virtual void Pause(int microseconds) = 0;
  // Appends bytes available without waiting to `out`: at least one when any is
  // there, and at most about 4 KB a call (the port calls again for more), so that a
  // fast source cannot hold the caller in one call.
  virtual ReadStatus Read(std::string& out) = 0;
  // Waits up to `timeoutMs` for bytes and appends what has come, as Read does, in one
  // read; a Wake ends the wait early.
  virtual ReadStatus ReadWithin(int timeoutMs, std::string& out) = 0;
  // Reads the modem input lines; `valid` is false when the device cannot tell.
  virtual ModemLines GetModemLines() = 0;
  // Lets go of a device that went away (hang-up, unplugged adapter) while the handle
  // stays valid until Close: holding on to it would keep its lock and, for a USB
  // adapter, its name, so that the adapter plugged in again would come back under
  // another one. Called by the event thread as it ends.
  virtual void Release() = 0;

  // Discards every byte received and not yet read (the system's input queue), so
  // that a late answer to an earlier request is not read as the next one's. Called
  // by the owner's thread, also while the event thread waits. Returns whether the
  // system did it; false when closed.
  virtual bool PurgeInput() { return false; }
  // The line errors (kCe* bits of Port_new.h: overrun, parity, framing, break) seen
  // since the last call, cleared by the call. Called by the event thread after a Wait
  // that reported wrError, so Wait reports wrError whenever errors are waiting here.
  virtual std::uint32_t TakeLineErrors() { return 0; }

  // Gives the calling thread a scheduling priority, as far as the system allows.
  static void SetCurrentThreadPriority(TThreadPriority priority);
  // Makes the backend of this system.
  static std::unique_ptr<SerialDevice> Create();
  // Removes the lock files of the devices this process holds open, and their
  // exclusive-use flags (nothing where the system has neither). Async-signal-safe:
  // for a SIGINT or SIGTERM handler.
  static void RemoveHeldLocks();
};

}  // namespace tq4::os
