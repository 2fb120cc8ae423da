// The device commands of the main window, written against DeviceHost so that
// the window, the console reader and the tests run the same code:
//
//   DeviceExchange           one request/reply exchange with a time-out
//   btnRQClick               the readout: serial number, address, eight
//                            counters and the status word, as a text report
//   WriteDataLog             one line appended to the data log file
//   MenuItemSetNetAddrClick  read the device's address and set a new one
//
// All of them run on the main thread. They read the addresses and the log file
// name from AppConfig (rcfile.h) when they run, and share the application
// state (IoBusy, LastRequestTime, FrameDecoder) given to the constructor.
//
// The port's receive handler must hand every received text to
// FrameDecoder.PutData and then call the host's WakeUp (PortReceiveData below
// does both); the exchange waits for that signal rather than polling.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "link/DeviceHost.h"
#include "platform/DateTime.h"

namespace tq4 {

class TPort;
struct TAppState;

// Command bytes and time-outs of the three device commands.
inline constexpr std::uint8_t kCmdReadout = 0x80;
inline constexpr std::uint8_t kCmdReadAddr = 0x0A;
inline constexpr std::uint8_t kCmdSetAddr = 0x7F;
inline constexpr long double kReadoutTimeout = 5.0L;
inline constexpr long double kReadAddrTimeout = 1.0L;
inline constexpr long double kSetAddrTimeout = 2.0L;
// Length of a readout reply, address bytes included.
inline constexpr std::size_t kReadoutLength = 39;

// What one readout found, for callers that want the values rather than the
// report text (the console reader's CSV output).
struct TReadout {
  enum Outcome : std::uint8_t { Busy, Timeout, DeviceError, BadAnswer, Ok };
  Outcome outcome = Busy;
  TDateTime started = 0;       // when the command started (the line prefix)
  long double elapsed = 0;     // IO time in seconds; valid unless Busy/Timeout
  double interval = 0;         // seconds since the previous readout
  std::string reply;           // the decoded payload, empty on Busy/Timeout
  std::uint8_t errorCode = 0;  // reply byte 3
  // Fields of a 39-byte reply (outcome Ok).
  std::uint8_t address = 0;
  std::uint16_t serial = 0;
  std::array<std::uint32_t, 8> counters{};
  std::uint16_t status = 0;
};

// What one address change did.
struct TAddrChange {
  enum Outcome : std::uint8_t { Busy, Cancelled, Timeout, DeviceError, Ok };
  Outcome outcome = Busy;
  std::uint16_t current = 65535;    // the address read, or 65535
  std::uint16_t requested = 65535;  // what the dialog returned
  long double elapsed = 0;          // of the set exchange, when it was answered
  std::uint8_t errorCode = 0;
};

class DeviceCommands {
 public:
  // Sets Port1.OnError to wake the host (keeping a handler set before), so an
  // exchange ends as soon as the port loses its device.
  DeviceCommands(DeviceHost& host, TPort& Port1, TAppState& state);

  // Sends AdapterAddr, ComputerAddr and `command` as one frame and waits up to
  // `timeout` seconds for the next checksum-valid frame, which becomes `reply`
  // whatever it holds; `elapsed` is then the seconds from the end of the write
  // to the moment the reply was taken. Input still queued on the port is discarded
  // before the request is written. Returns false on a time-out (also at once when
  // the port loses its device or the host is closing), and when
  // the port could not be opened ("Port locked" in status panel 1 and a 550 ms
  // pause); `reply` and `elapsed` are then left alone (reply is cleared on a
  // time-out). IoBusy is set for the whole call. Callers test IoBusy first.
  bool DeviceExchange(const std::string& command, std::string& reply, long double& elapsed,
                      long double timeout);

  // The readout command: beeps when an exchange is running, otherwise reads
  // the device and writes the report into the report pane and, for an answer
  // or a time-out, one line into the data log.
  void btnRQClick() { Readout(); }
  TReadout Readout();

  // Appends "<date> <time>>  <text>" CR LF to the LogFile while the host's
  // "Data Log" switch is on and LogFile is not empty. The file is created when
  // missing. The line goes out in one write or not at all: a file that cannot
  // be opened, is not a regular file (a FIFO, a device) or takes only part of
  // the line (a full disk) keeps its old contents and the line is dropped
  // silently.
  void WriteDataLog(const std::string& text);

  // The address change: reads the device's address, asks the host's address
  // dialog for the new one and sends it, reporting in status panel 2. When
  // the read fails the set names `unreadOld` as the old address (0xFF unless
  // the caller knows better).
  void MenuItemSetNetAddrClick() { SetNetAddr(); }
  TAddrChange SetNetAddr(std::uint8_t unreadOld = 0xFF);

  // The receive handler's part of the exchange: feeds `AData` to the frame
  // decoder, then wakes a waiting exchange. Safe on the port's event thread.
  void PortReceiveData(const std::string& AData);

 private:
  DeviceHost& host_;
  TPort& Port1;
  TAppState& state_;
};

// Report texts, shared with the console reader. Numbers always use ".".
// "%02.3f" / "%03.2f" / "%02.2f" of the report: `decimals` digits after the
// point, no padding.
std::string FormatFixed(long double value, int decimals);
// The line prefix: long time and ": ".
std::string LinePrefix(TDateTime time);
// "<i>  (0.042 Sec</i>)" after an "Error:" or a bad answer.
std::string ElapsedSuffix(long double elapsed);
// The report lines of an answered readout (as added to the report pane; the
// first entry holds CR LF).
std::vector<std::string> ReportLines(const TReadout& r, const std::string& prefix);

}  // namespace tq4
