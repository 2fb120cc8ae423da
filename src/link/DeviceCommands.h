// The device commands of the main window, written against DeviceHost so that
// the window, the console reader and the tests run the same code:
//
//   DeviceExchange  one request/reply exchange with a time-out
//   Readout         the readout: serial number, address, eight counters and
//                   the status word, as a text report (the window's
//                   btnRQClick)
//   WriteDataLog    one line appended to the data log file
//   SetNetAddr      read the device's address and set a new one, with checks
//                   before and after the set (the window's
//                   MenuItemSetNetAddrClick)
//   ScanAdapters    a readout to each address of a range: which adapters
//                   answer on the line (DeviceScan.cpp)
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
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec/PR_ASCII.h"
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
// How many times the address change asks the new address before the set;
// free only when it is silent every time.
inline constexpr int kFreeChecks = 3;
// Length of a readout reply, address bytes included.
inline constexpr std::size_t kReadoutLength = 39;

// What one readout found, for callers that want the values rather than the
// report text (the console reader's CSV output).
struct TReadout {
  enum Outcome : std::uint8_t { Busy, Timeout, DeviceError, BadAnswer, Ok };
  Outcome outcome = Busy;
  TDateTime started = 0;       // when the command started (the line prefix)
  int startedUtcOffset = 0;    // minutes; the local zone's offset from UTC then
  long double elapsed = 0;     // IO time in seconds; valid unless Busy/Timeout
  double interval = 0;         // seconds since the previous readout
  std::string reply;           // the decoded payload, empty on Busy/Timeout
  std::uint8_t errorCode = 0;  // reply byte 3
  // Fields of a 39-byte reply (outcome Ok).
  std::uint8_t address = 0;
  std::uint16_t serial = 0;
  std::array<std::uint32_t, 8> counters{};
  std::uint16_t status = 0;
  // For a Timeout: whether the port did not open, and what the line brought
  // that made no valid reply: frames begun but broken (a wrong checksum, or
  // several adapters answering at once) and the bytes outside any frame.
  bool portLocked = false;
  std::size_t damagedFrames = 0;
  std::size_t strayBytes = 0;
};

// What a readout sent to one address found: the answer of the scan and of
// the address change's checks.
struct TProbe {
  enum Outcome : std::uint8_t {
    Silent,       // no byte came back
    Found,        // a 39-byte reply without error from the address asked
    DeviceError,  // the address asked answers with an error code
    Damaged,      // bytes came back, but no valid reply from the address asked:
                  // collided, failed the checksum, or another address or length
    PortLocked,   // the port could not be opened
  };
  Outcome outcome = Silent;
  std::uint8_t address = 0;  // the address asked
  std::uint16_t serial = 0;  // Found
  std::uint16_t status = 0;  // Found
  std::uint8_t errorCode = 0;
  std::string reply;  // the decoded payload, when a valid frame came
  // Seconds from the end of the request to the reply, when a valid frame
  // came in an exchange of its own (Probe, ReadAddressBroadcast); 0 else.
  long double elapsed = 0;
  bool Answers() const { return outcome == Found || outcome == DeviceError || outcome == Damaged; }
};

// One step of a scan, told to TScanRequest::OnStep after each address of the
// first pass, and after each address asked again at its end.
struct TScanStep {
  std::uint8_t from = 0;
  std::uint8_t to = 0;
  int done = 0;   // addresses of the first pass asked so far, this one included
  int total = 0;  // addresses in the range
  int found = 0;  // certain answers (Found, DeviceError, Damaged) so far
  // What this address gave. In the first pass only a valid reply of its own
  // is told (Found or DeviceError); an address where something doubtful was
  // heard shows Silent there and is told again when asked again.
  TProbe probe;
  bool again = false;  // an address asked again, one by one
  int againDone = 0;   // of those, asked so far, this one included
  int againTotal = 0;  // of those, known so far
};

struct TScanRequest {
  std::uint8_t from = 0;
  std::uint8_t to = 254;
  // How long each address is given for the first byte of its reply once its
  // request is on the line; empty: one character's line time (the first
  // byte's own).
  // Longer waits (the console's --wait) suit adapters known to be slow; they
  // also stretch the late span (ScanLateSpan).
  std::optional<std::chrono::milliseconds> wait;
  // After each address; the scan's progress.
  std::function<void(const TScanStep&)> OnStep;
  // Polled while the scan waits and between addresses; true ends the scan.
  std::function<bool()> Cancelled;
};

struct TScanResult {
  enum Outcome : std::uint8_t { Busy, PortLocked, Cancelled, Done };
  Outcome outcome = Busy;
  std::uint8_t from = 0;
  std::uint8_t to = 0;
  int done = 0;                 // addresses asked in the first pass
  int again = 0;                // addresses asked again
  std::vector<TProbe> answers;  // every address that answered, in address order
  int Found() const;            // answers that are adapters (Found)
  // For PortLocked: what to show instead of the summary, the reason included
  // ("Port locked: busy, locked by process 42 (/run/lock/LCK..ttyUSB0).").
  std::string portLockedText;
};

// What one address change did.
struct TAddrChange {
  enum Outcome : std::uint8_t {
    Busy,
    Cancelled,
    Timeout,
    DeviceError,
    Ok,                // set, and the adapter answers at the new address
    OldUnknown,        // not set: the old address was not read and 0xFF was not confirmed
    TargetInUse,       // not set: something answers at the new address already
    NotConfirmed,      // set reported O.K., but the new address does not show the adapter
    Unconfirmed,       // no reply to the set, but the adapter answers at the new address
    BroadcastRefused,  // not set: new address 255 and no consent
  };
  Outcome outcome = Busy;
  std::uint16_t current = 65535;    // the address read, or 65535
  std::uint8_t readError = 0;       // error code (byte 3) of the address read's reply
  long double readElapsed = 0;      // of the address read, when it was answered
  std::uint16_t requested = 65535;  // what the dialog returned
  long double elapsed = 0;          // of the set exchange, when it was answered
  std::uint8_t errorCode = 0;
  std::optional<std::uint16_t> serialBefore;  // read at the old address before the set
  TProbe target;                              // the new address before the set
  TProbe after;                               // the new address after the set
};

// The line time of a whole readout exchange at `baudRate`: the request and
// the 84 characters of a reply, plus a margin for the adapter's turn-around.
// The scan listens at least this long after its last address.
std::chrono::milliseconds ScanWait(std::int32_t baudRate);

// The scan's waits. An address is given the line time of its request, then
// one character's (or TScanRequest::wait) for the first byte of a reply: the
// first pass goes at the wire's pace, and a reply that starts later is heard
// in a later turn and kept by the address it names, which is then asked
// again with a readout's whole time-out. Once the start of a frame has been heard,
// the scan listens until the frame is whole, however long the pauses inside
// it, or until a readout's time-out has passed since the request; after bytes
// that cannot begin a frame, until the line has been quiet for ScanGap. A
// valid reply heard in its own address's turn lists that address. One heard
// in another turn (late, or an adapter answering another address's request)
// names an address that is asked directly at the end and listed only when it
// answers there. Bytes outside any valid frame make the address they came
// at, and every address asked within the late span before them, doubtful:
// those are asked again one by one at the end. Our own requests coming back
// from an echoing line are passed over.
inline constexpr std::chrono::milliseconds kScanLate{250};
std::chrono::microseconds ScanFirstByteWait(std::int32_t baudRate,
                                            std::optional<std::chrono::milliseconds> wait);
// How long the line must be quiet after damaged bytes before a turn ends:
// 30 ms (a USB converter's latency timer delivers bytes in chunks about 16 ms
// apart, and both ends' scheduling adds to that), and never less than four
// character times.
std::chrono::microseconds ScanGap(std::int32_t baudRate);
// How late a reply may start and still be found when it collides with
// another one: kScanLate, or the wait given when longer. After its last
// address the scan listens until this long after its first one, and at
// least ScanWait.
std::chrono::milliseconds ScanLateSpan(std::optional<std::chrono::milliseconds> wait);

class DeviceCommands {
 public:
  // Sets Port1.OnError to wake the host (keeping a handler set before), so an
  // exchange ends as soon as the port loses its device.
  DeviceCommands(DeviceHost& host, TPort& Port1, TAppState& state);

  // Sends AdapterAddr, ComputerAddr and `command` as one frame and waits up to
  // `timeout` seconds for the next checksum-valid frame that is not one of our
  // own requests coming back (an echoing line), which becomes `reply`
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
  TReadout Readout();

  // Appends "<date> <time>>  <text>" CR LF to the LogFile while the host's
  // "Data Log" switch is on and LogFile is not empty. The file is created when
  // missing. The line goes out in one write or not at all: a file that cannot
  // be opened, is not a regular file (a FIFO, a device) or takes only part of
  // the line (a full disk) keeps its old contents and the line is dropped
  // silently.
  void WriteDataLog(const std::string& text);

  // The address change: reads the device's address, asks the host's address
  // dialog for the new one and sends it, reporting in status panel 2. Around
  // the set:
  //   - when the read fails, the set names `knownOld` when the caller gives
  //     one other than 0xFF; otherwise the host must confirm sending 0xFF,
  //     which every adapter reached takes as its own (no: OldUnknown);
  //   - the new address must be silent: kFreeChecks readouts there, each
  //     with the readout's time-out (TargetInUse when any is answered);
  //   - after "O.K.", a readout at the new address must show the serial
  //     number read at the old address before the set (NotConfirmed).
  // With `to`, the new address is `to` and the dialog is not shown
  // (commissioning picks the address itself).
  TAddrChange SetNetAddr(std::optional<std::uint8_t> knownOld = std::nullopt,
                         std::optional<std::uint8_t> to = std::nullopt);

  // A readout (0x80) sent to `address`, whatever AdapterAddr says, waiting up
  // to `wait` for the reply. Bytes that arrive without forming a valid frame
  // make it Damaged, never Silent. IoBusy is set meanwhile.
  TProbe Probe(std::uint8_t address, std::chrono::milliseconds wait,
               const std::function<bool()>& cancelled = {});

  // The read address command (0x0A) to every adapter (255), heard like a
  // probe within `wait` for its first byte: Found with the address the reply
  // names (probe.address), DeviceError, Damaged (bytes without a valid reply:
  // several adapters answering at once), Silent or PortLocked.
  TProbe ReadAddressBroadcast(std::chrono::milliseconds wait,
                              const std::function<bool()>& cancelled = {});

  // A readout to each address from..to (see ScanFirstByteWait for its
  // waits), then the doubtful addresses asked again one by one with the
  // readout's time-out. Beeps and does nothing while an exchange runs. IoBusy
  // stays set for the whole scan.
  TScanResult ScanAdapters(const TScanRequest& request);

  // The receive handler's part of the exchange: feeds `AData` to the frame
  // decoder, keeps it for a running command, then wakes a waiting exchange.
  // Safe on the port's event thread.
  void PortReceiveData(const std::string& AData);

  // Time-out of a readout, in seconds; the console reader's --timeout.
  long double ReadoutTimeout = kReadoutTimeout;

 private:
  enum class Ended : std::uint8_t { Reply, NoReply, PortLocked };
  // What one listening turn heard. A frame the line sends back of a request
  // of our own (an echoing two-wire converter) is no part of it.
  struct Heard {
    std::vector<std::string> frames;  // valid frames, in order
    std::size_t stray = 0;            // bytes outside any valid frame
    std::size_t broken = 0;           // frames begun among them, never whole
    // When the first of the stray bytes came (or the frame they began).
    DeviceHost::Clock::time_point firstStray{};
    bool Damaged() const { return stray > 0; }
    bool Any() const { return Damaged() || !frames.empty(); }
  };
  // When a listening turn ends.
  struct Turn {
    // Nothing heard by then: the turn is over.
    DeviceHost::Clock::time_point firstDeadline{};
    // A frame whose start has been heard is waited for until it is whole, at
    // most until then; its bytes are stray when it is given up.
    DeviceHost::Clock::time_point hardDeadline{};
    // After stray bytes, the turn lasts until the line has been quiet this long.
    DeviceHost::Clock::duration quiet{};
    // A valid frame naming this address (byte 2) ends the turn at once;
    // kAnyFrame: any valid frame does.
    int stopAt = kAnyFrame;
  };
  static constexpr int kAnyFrame = 256;
  enum class Listened : std::uint8_t { Done, Cancelled, Lost };
  // Listens to the capture of the line until the turn is over.
  Listened Listen(const Turn& turn, Heard& heard, const std::function<bool()>& cancelled);
  // Takes one received byte into `heard`; true when it completes a frame
  // that ends the turn.
  bool Take(char c, DeviceHost::Clock::time_point now, const Turn& turn, Heard& heard);
  // Frames of a request of our own: one sent in this command, or any frame
  // whose sender (byte 2) is the computer's address that is not addressed to
  // the computer (byte 1).
  bool IsOwnRequest(const std::string& frame) const;
  // Starts capturing the line for one command: purges what is queued and
  // forgets the requests sent before.
  void StartCapture();
  void StopCapture();
  // Writes a request to `adapter` and remembers it (IsOwnRequest).
  void SendRequest(std::uint8_t adapter, const std::string& command);
  // `command` to `address` as a probe (see Exchange): true with the reply in
  // p.reply, else p.outcome is PortLocked, Damaged (bytes came) or Silent.
  bool ProbeExchange(std::uint8_t address, std::uint8_t command, std::chrono::milliseconds wait,
                     const std::function<bool()>& cancelled, TProbe& p, Heard& heard);
  // Opens the port when it is closed; "Port locked" and false when it cannot.
  bool OpenForScan();
  // The exchange of DeviceExchange, sent to `adapter`: the first valid frame
  // other than our own request is the reply. With `heard`, the turn of a probe:
  // a frame that has started at the time-out is waited for (up to a readout's
  // time-out more), and stray bytes are told in `heard`.
  Ended Exchange(std::uint8_t adapter, const std::string& command, std::string& reply,
                 long double& elapsed, DeviceHost::Clock::duration timeout, Heard* heard,
                 const std::function<bool()>& cancelled = {});

  DeviceHost& host_;
  TPort& Port1;
  TAppState& state_;
  // While a command runs, every received text is also kept here for it, so
  // that it sees every frame, however close together they come.
  std::atomic<bool> capturing_{false};
  std::mutex captureMutex_;
  std::string capture_;
  // Main thread only: the decoder of the capture, the bytes of the frame it
  // has begun, when that began, and the requests sent in this command.
  TProtocol_Ascii decoder_;
  std::size_t frameSoFar_ = 0;
  DeviceHost::Clock::time_point frameStart_{};
  std::vector<std::string> sent_;
  // What the last exchange's turn heard (the readout tells the damage).
  Heard lastHeard_;
};

// Report texts, shared with the console reader. Numbers always use ".".
// "%02.3f" / "%03.2f" / "%02.2f" of the report: `decimals` digits after the
// point, no padding.
std::string FormatFixed(long double value, int decimals);
// The line prefix: long time and ": ".
std::string LinePrefix(TDateTime time);
// "<i>  (0.042 Sec</i>)" after an "Error:" or a bad answer.
std::string ElapsedSuffix(long double elapsed);
// A report or status text as plain text, for outputs that show no markup:
// the <i> and </i> of ElapsedSuffix are dropped ("Error:15  (0.003 Sec)").
std::string PlainText(const std::string& text);
// The report lines of an answered readout (as added to the report pane; the
// first entry holds CR LF).
std::vector<std::string> ReportLines(const TReadout& r, const std::string& prefix);
// The outcome field of a readout's CSV line, the same in tq4-read and
// tq4-monitor: "OK", "Timeout", "PortLocked" (a Timeout because the port did
// not open), "Error:HH" (the device's error code) or "BadAnswer".
std::string CsvOutcomeWord(TReadout::Outcome outcome, std::uint8_t errorCode, bool portLocked);
// A 16-bit hexadecimal field of a CSV line (serial number, status word), the
// same in tq4-read and tq4-monitor: "0x" and four upper-case digits
// ("0x1E05"). A spreadsheet (Gnumeric, LibreOffice) keeps it as text; the bare
// digits are read as numbers ("1E05" as 100000, "0E10" as 0, "0123" as 123),
// and quoting them does not help. ="1E05" would be text in LibreOffice but is
// misread by Gnumeric.
std::string CsvHexWord(std::uint16_t value);

// What a readout that did not end in a report tells the user beyond its
// report line: which adapter, port and baud rate were asked, what came back
// (nothing, or damaged bytes), and what to try next. `summary` fits a status
// panel; `whole` says it all (its tooltip, tq4-read's standard error).
// Empty for an answered readout (Ok) and for Busy. `port` and `whole` are
// in the encoding of file names (UTF-8 on Linux).
struct TReadoutExplanation {
  std::string summary;
  std::string whole;
};
// Where a front end's user finds what to try: the adapter search, the baud
// rate and the port (the window's menus, the console's options).
struct TReadoutAdvice {
  const char* findAdapters;
  const char* baudRate;
  const char* port;
};
inline constexpr TReadoutAdvice kWindowAdvice{
    "Settings, Find adapters", "the baud rate in Settings, COM Port", "Settings, COM Port"};
inline constexpr TReadoutAdvice kConsoleAdvice{"tq4-read --scan", "another --baud", "--port"};
TReadoutExplanation ExplainReadout(const TReadout& r, std::uint8_t adapter, const std::string& port,
                                   std::int32_t baudRate, const std::string& portFailure,
                                   const TReadoutAdvice& advice = kWindowAdvice);
// "3 damaged frames heard: a wrong checksum, or several adapters answering at
// once", or for bytes that began no frame "12 stray bytes heard: they begin
// no frame; ...";
// empty when nothing came back.
std::string DamageText(std::size_t damagedFrames, std::size_t strayBytes);
// The question put after an address change moved the adapter the readouts
// ask (`from`, AdapterAddr) to `to` (code page 1251).
std::string FollowAddressQuestion(std::uint8_t from, std::uint8_t to);
// The data log's failure, for a person: "<path>: it is not a regular file" or
// "<path>: it cannot be opened or written (missing folder, no access, disk
// full)".
std::string DataLogFailureText(const std::string& path, bool notRegular);

// Texts of the scan, shared by every front end.
// One answer: "Address 5 (0x05): SN=1234 Status=C081",
// "Address 5 (0x05): Error:15", or
// "something answers at 5 but the reply is damaged".
std::string ScanLine(const TProbe& p);
// "Address 17 (18 of 255), 2 found"; for an address asked again:
// "Address 9 asked again (1 of 2), 2 found"
std::string ScanProgressText(const TScanStep& step);
// The end: "2 answers at 0..254", "Nothing answers at 0..254",
// "Cancelled after 17 of 255 addresses: 1 found", "Port locked".
std::string ScanSummary(const TScanResult& r);

}  // namespace tq4
