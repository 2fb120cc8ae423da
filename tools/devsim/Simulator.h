// A simulated adapter on a pseudo-terminal, for tests and for trying the program
// without hardware. It decodes request frames from the line, keeps every valid
// request it sees, and answers like a device on the bus:
//
//   readout 0x80      -> 39-byte reply: computer address of the request, own address,
//                        error code, serial number (16-bit), eight 32-bit counters,
//                        status word; multi-byte fields low byte first
//   read address 0x0A -> computer address, own address, error code
//   set address 0x7F old new -> takes `new` (when the error code is 0) and answers
//                        computer address, new address, error code
//
// It answers requests whose first byte is its address or 0xFF; other commands get no
// reply. Fault options make it slow, silent, noisy or wrong in controlled ways.
//
// A line may carry more adapters (Options::others), each with its own address,
// serial number and status word. Every adapter a request reaches answers it, so
// when two answer the same request (two at one address, or a request to 0xFF)
// their replies go out at the same time and garble each other, as on a real
// RS-485 line; a set address command renumbers every adapter it reaches.
//
// An adapter of `others` may have timing of its own (late, in pieces): then each
// adapter answers on its own schedule, the line keeps reading requests while a
// reply waits, and a reply that starts while another is between its pieces
// garbles with the rest of it.
//
// Threads: the simulator serves the line on a thread of its own. Every public member
// may be called from any thread; settings changed while it runs apply to the next
// reply.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tq4::devsim {

// One more adapter on the line, besides the one Options describes.
struct Adapter {
  std::uint8_t address = 0x02;
  std::uint16_t serial = 0x2345;
  std::uint16_t status = 0xC000;
  std::uint8_t errorCode = 0;
  // Timing of this adapter's replies; a negative value (or 0 pieces) takes the
  // line's (Options::replyDelayMs, splitPieces, splitGapMs). Setting any of them
  // makes every adapter answer on its own schedule.
  int replyDelayMs = -1;  // start answering this long after the request
  int splitPieces = 0;    // send the reply in this many pieces ...
  int splitGapMs = -1;    // ... this many milliseconds apart
  // Faults of this adapter alone (see Options).
  int answerEvery = 0;
  int answersFor = -1;
  // The rate this adapter listens at (see Options::baud); -1 takes the line's.
  int baud = -1;
  bool OwnTiming() const { return replyDelayMs >= 0 || splitPieces > 0 || splitGapMs >= 0; }
};

struct Options {
  // When not empty, Start makes this path a symbolic link to the pseudo-terminal
  // (an existing symbolic link there is replaced; any other file is refused).
  std::string link;
  std::uint8_t address = 0x01;              // own bus address
  std::uint8_t errorCode = 0;               // error byte of every reply
  std::uint16_t serial = 0x1234;            // serial number in the readout reply
  std::array<std::uint32_t, 8> counters{};  // counter values at Start
  // Counter i (0-based) grows by counterRate * (i + 1) per second since Start.
  std::uint32_t counterRate = 0;
  std::uint16_t status = 0xC000;  // status word in the readout reply
  bool silent = false;            // record requests but never answer
  int replyDelayMs = 0;           // wait this long before answering
  std::string noise;              // bytes sent before each reply frame
  int splitPieces = 1;            // send each reply in this many pieces ...
  int splitGapMs = 0;             // ... with this gap between them
  int badChecksumEvery = 0;       // every n-th reply has a wrong checksum (0: never)
  bool hashStart = false;         // start replies with "#" instead of "/"
  int readoutLength = 39;         // payload length of the readout reply (cut or padded)
  // The adapter's rate: it answers only while the line (the terminal's settings,
  // as the client set them) is at this rate, and its replies go out at the
  // line's pace, 10 bits a byte (0: at any rate, at once). An adapter of
  // `others` may have its own (Adapter::baud).
  int baud = 0;
  std::vector<Adapter> others;  // more adapters on the same line
  bool keepAddress = false;     // answer a set address command with success, but
                                // keep the old address (a faulty adapter)
  bool noSetReply = false;      // take a set address command's new address, but
                                // send no reply to it (a reply lost on the line)
  // Counters near the top of their range: when above 0, each counter starts
  // so far below 2^32 that it wraps this many seconds after Start (counter i
  // at 2^32 - wrapInSeconds * counterRate * (i + 1)), instead of at `counters`.
  std::uint32_t wrapInSeconds = 0;
  // Every this many seconds the counters go back to 0 and grow from there,
  // as in an adapter that is reset (0: never).
  std::uint32_t resetEverySeconds = 0;
  // The line sends every byte it receives back, as a two-wire converter
  // without echo suppression does: the request comes back before any reply.
  bool echo = false;
  // An intermittent adapter (a weak one on a long line): of the requests that
  // reach it, it answers only every this-many-th (0 or 1: every one).
  int answerEvery = 0;
  // An adapter answering out of turn: it answers requests to this address
  // (0..255), naming its own, and none to its own address (-1: in turn).
  int answersFor = -1;
};

class Simulator {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Simulator(Options options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens a pseudo-terminal, makes the link (if any) and starts serving. Returns the
  // path to open: the link when one was asked for, else the terminal's own path.
  // Throws std::runtime_error when the terminal or the link cannot be made.
  std::string Start();
  // Stops serving, closes the terminal (the other side sees a hang-up) and removes
  // the link. Start may be called again afterwards; it makes a new terminal.
  void Stop();
  bool Running() const;
  // The pseudo-terminal's own path (/dev/pts/N); empty while stopped.
  std::string SlavePath() const;

  Options GetOptions() const;
  void SetOptions(const Options& options);
  // Shortcuts for the fields tests change most.
  std::uint8_t Address() const;
  void SetAddress(std::uint8_t address);
  void SetErrorCode(std::uint8_t code);
  void SetSilent(bool silent);
  void SetStatus(std::uint16_t status);
  void SetSerial(std::uint16_t serial);
  void SetCounters(const std::array<std::uint32_t, 8>& counters);
  void SetReplyDelayMs(int ms);
  // Puts every counter back to 0, from where it grows at the counter rate, as
  // a reset adapter's counters do.
  void ResetCounters();
  // Another adapter in this one's place, in one step: `serial`, and its
  // counters from 0 (as ResetCounters), at the same address.
  void ReplaceAdapter(std::uint16_t serial);

  // Every valid request payload received since Start (or ClearRequests), in order.
  std::vector<std::string> Requests() const;
  std::size_t RequestCount() const;
  // Waits until at least `count` requests have been received; false on time-out.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Every byte received from the line, frames or not.
  std::string Received() const;
  void ClearRequests();

  // Writes raw bytes to the line (paced like replies), for streaming tests.
  // Returns false when the simulator is not running or the line failed.
  bool SendRaw(const std::string& bytes);

  // Every adapter's address, the one of Options first, then the others in order.
  std::vector<std::uint8_t> Addresses() const;
  // The line's rate as the client last set it, read when a request came (0
  // before any); adapters with a rate of their own answer only at that one.
  int LineRate() const;

  // The reply payload for a request payload, empty when there is none; applies a set
  // address command to the simulator's address. Used by the serving thread.
  std::string Answer(const std::string& request);
  // The reply payloads of every adapter on the line that the request reaches, in the
  // order of Addresses(); a set address command renumbers each of them.
  // `who`, when given, receives the adapter of each reply: 0 for the one of
  // Options, k + 1 for others[k].
  std::vector<std::string> Answers(const std::string& request,
                                   std::vector<std::size_t>* who = nullptr);
  // What the line carries when adapters send `frames` at the same moment: one frame
  // as it is, several garbled together (each later one a character behind, the bits
  // of all of them combined).
  static std::string Collide(const std::vector<std::string>& frames);

  // Called on the serving thread for each valid request, before it is answered.
  // Set it before Start.
  std::function<void(const std::string& payload)> OnRequest;

 private:
  void Serve();
  // Sleeps up to `ms`, ending early when Stop is called; false when stopping.
  bool Pause(int ms);
  bool WriteLine(const std::string& bytes, int baud);
  // The pace of what goes on the line: the line's rate when any adapter has
  // one, else 0 (at once).
  int PaceRate() const;
  // Reads the client's rate from the terminal into lineRate_.
  void ReadLineRate();
  // Counts one answered request; the options to answer it with, and whether
  // its replies carry a wrong checksum (badChecksumEvery).
  Options CountReply(bool& badChecksum);
  void Reply(const std::vector<std::string>& payloads);
  // Replies of adapters with timing of their own: each goes on the air on its
  // own schedule (SendDue). Used by the serving thread only.
  struct Transmission {
    std::vector<std::string> pieces;
    std::size_t next = 0;  // pieces sent so far
    Clock::time_point due;
    int gapMs = 0;
  };
  void Schedule(const std::vector<std::string>& payloads, const std::vector<std::size_t>& who);
  bool SendDue();
  // Milliseconds until the next scheduled piece, -1 when none.
  int NextDueMs() const;
  std::vector<Transmission> air_;

  mutable std::mutex mutex_;  // options, requests, received bytes
  mutable std::condition_variable requestsCv_;
  Options options_;
  std::vector<std::string> requests_;
  std::string received_;
  std::size_t replies_ = 0;
  // Requests that reached each adapter (0: the one of Options, k + 1: others[k]).
  std::vector<std::size_t> reached_;
  int lineRate_ = 0;  // see LineRate
  std::chrono::steady_clock::time_point started_{};
  // Set by ResetCounters: the counters count from 0 since `resetAt_`.
  bool countersReset_ = false;
  std::chrono::steady_clock::time_point resetAt_{};

  std::mutex writeMutex_;  // one writer on the line at a time
  std::thread thread_;
  std::atomic<bool> running_{false};
  int master_ = -1;
  int stopFd_ = -1;
  int epollFd_ = -1;  // the terminal (edge-triggered) and stopFd_, for Serve
  std::string slavePath_;
  std::string linkPath_;
};

}  // namespace tq4::devsim
