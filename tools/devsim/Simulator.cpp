// The simulated adapter: a pseudo-terminal master served by one thread that decodes
// request frames and writes reply frames, with the fault options of Options.
#include "devsim/Simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "codec/PR_ASCII.h"
#include "port/os/Terminal.h"

namespace tq4::devsim {
namespace {

using Clock = std::chrono::steady_clock;

// Call this before any clean-up: close and unlink may change errno, which is why the failure paths
// in Start build the error first and throw it after releasing their descriptors.
std::runtime_error SystemError(const std::string& what) {
  const int err = errno;
  char buf[256] = {};
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::runtime_error(what + ": " + (text != nullptr ? text : "error"));
}

// Appends the lowest `bytes` bytes of the value, low byte first: 0x1234 with 2 bytes gives 0x34,
// 0x12.
void PutLittle(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
  }
}

// The reply frame for `payload`, with the start character and checksum faults.
std::string BuildFrame(const std::string& payload, bool hashStart, bool badChecksum) {
  std::string frame = EncodeFrame(payload);
  if (frame.empty()) {
    // Shorter than the codec allows: build it by hand so the fault reaches the line.
    std::uint8_t sum = 0;
    // A payload of the single byte 0x01 becomes "/01!01" and CR LF. An empty payload, which
    // readoutLength 0 produces, becomes "/!00" and CR LF, so the result is never empty and Reply
    // and Schedule can divide it into pieces.
    std::string built(1, '/');
    for (char c : payload) {
      built.append(HexByte(static_cast<std::uint8_t>(c)));
      sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    }
    built.push_back('!');
    built.append(HexByte(sum));
    built.append("\r\n");
    frame = std::move(built);
  }
  if (hashStart) {
    frame[0] = '#';
  }
  if (badChecksum) {
    // The two digits before CR LF are the sum; change it by one.
    const std::size_t at = frame.size() - 4;
    // The sum is read back from the finished frame, so this works for both ways of building it.
    // The cast wraps, so a sum of FF becomes 00 and stays two digits.
    const auto sum =
        static_cast<std::uint8_t>(std::strtoul(frame.substr(at, 2).c_str(), nullptr, 16));
    const std::string wrong = HexByte(static_cast<std::uint8_t>(sum + 1));
    frame.replace(at, 2, wrong);
  }
  return frame;
}

}  // namespace

Simulator::Simulator(Options options) : options_(std::move(options)) {}

// The serving thread uses this object, and destroying a joinable std::thread ends the process, so
// the thread must be joined here.
Simulator::~Simulator() { Stop(); }

std::string Simulator::Start() {
  // A second Start replaces the running terminal with a new one; before the first Start this does
  // nothing.
  Stop();
  // Works on a copy, so mutex_ is not held during the system calls below. Until those have
  // succeeded, the new descriptor and path stay in local variables, and a failure leaves no
  // half-started state.
  Options opts = GetOptions();
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    throw SystemError("posix_openpt");
  }
  char name[128] = {};
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    const auto error = SystemError("pseudo-terminal set-up");
    ::close(master);
    throw error;
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    const auto error = SystemError(std::string("open ") + name);
    ::close(master);
    throw error;
  }
  // Raw from the start, so nothing is echoed or translated before a client
  // configures the line.
  (void)os::SetTerminalRaw(slave);
  // WriteLine and Serve rely on a master that does not block: a full or empty terminal must return
  // EAGAIN, so that they wait in poll, where the stop event can wake them.
  const int flags = ::fcntl(master, F_GETFL);
  (void)::fcntl(master, F_SETFL, flags | O_NONBLOCK);

  if (!opts.link.empty()) {
    struct stat st {};
    // lstat looks at the link itself, so a link left over from an earlier run is replaced even
    // when its terminal no longer exists.
    if (::lstat(opts.link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      ::close(slave);
      ::close(master);
      throw std::runtime_error(opts.link + ": exists and is not a symbolic link");
    }
    // Build the link beside the target and rename it over, so the path always
    // names a terminal or nothing.
    const std::string temp = opts.link + ".tmp" + std::to_string(::getpid());
    (void)::unlink(temp.c_str());
    // The temporary name lies in the same directory as the link, so the rename stays within one
    // file system and replaces the old link in one step.
    if (::symlink(name, temp.c_str()) != 0 || ::rename(temp.c_str(), opts.link.c_str()) != 0) {
      const auto error = SystemError("link " + opts.link);
      (void)::unlink(temp.c_str());
      ::close(slave);
      ::close(master);
      throw error;
    }
  }
  // Stop signals through this descriptor. Nothing reads it, so once written it stays readable and
  // ends every later poll on it, in Pause, WriteLine and Serve alike.
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) {
    const auto error = SystemError("eventfd");
    if (!opts.link.empty()) {
      (void)::unlink(opts.link.c_str());
    }
    ::close(slave);
    ::close(master);
    throw error;
  }
  {
    // The counters' time base and the fault counts begin anew with each Start, so badChecksumEvery
    // and answerEvery count from the first request of this run.
    std::lock_guard<std::mutex> lock(mutex_);
    slavePath_ = name;
    linkPath_ = opts.link;
    started_ = Clock::now();
    countersReset_ = false;
    replies_ = 0;
    reached_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    master_ = master;
  }
  // Only a client holds the terminal open: a port refuses a terminal that another
  // program has open, as it would be in a real line. The master keeps the terminal.
  ::close(slave);
  // Must be set before the thread starts, because Serve tests it on entry and would return at
  // once.
  running_.store(true);
  thread_ = std::thread([this] { Serve(); });
  return opts.link.empty() ? std::string(name) : opts.link;
}

void Simulator::Stop() {
  // True before the first Start and after an earlier Stop, so repeated calls do nothing.
  if (!thread_.joinable()) {
    return;
  }
  // The event wakes a thread that is blocked in poll or in the middle of a delay; the flag alone
  // would be noticed only when that wait ended.
  const std::uint64_t one = 1;
  (void)!::write(stopFd_, &one, sizeof one);
  running_.store(false);
  // The join comes before the descriptors are closed, because Serve polls and reads them without
  // taking writeMutex_.
  thread_.join();
  std::string link;
  std::string slave;
  {
    // SendRaw may still be writing from another thread. Taking writeMutex_ waits for it to finish,
    // and a later WriteLine then finds master_ at -1 and returns false.
    std::lock_guard<std::mutex> lock(writeMutex_);
    ::close(master_);
    master_ = -1;
    ::close(stopFd_);
    stopFd_ = -1;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    link = linkPath_;
    slave = slavePath_;
    linkPath_.clear();
    slavePath_.clear();
  }
  if (!link.empty()) {
    // Remove the link only while it still points at our terminal.
    char target[256] = {};
    // readlink does not terminate the text, so its length comes from n. If another simulator has
    // since pointed the link at its own terminal, the comparison fails and the link stays.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slave) {
      (void)::unlink(link.c_str());
    }
  }
}

bool Simulator::Running() const { return running_.load(); }

std::string Simulator::SlavePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slavePath_;
}

// Returns a copy that includes what set address commands have changed, since Answers writes new
// addresses into options_.
Options Simulator::GetOptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}

// Leaves the counters' time base alone: new start values are combined with the time already
// elapsed since Start. SetCounters also restarts the clock.
void Simulator::SetOptions(const Options& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_ = options;
}

std::uint8_t Simulator::Address() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_.address;
}

void Simulator::SetAddress(std::uint8_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.address = address;
}

void Simulator::SetErrorCode(std::uint8_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.errorCode = code;
}

void Simulator::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.silent = silent;
}

void Simulator::SetStatus(std::uint16_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.status = status;
}

void Simulator::SetSerial(std::uint16_t serial) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.serial = serial;
}

// The given values hold from this moment. wrapInSeconds and an earlier ResetCounters would both
// override them in Answers, so both are cancelled, and the elapsed time starts again from 0.
void Simulator::SetCounters(const std::array<std::uint32_t, 8>& counters) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.counters = counters;
  options_.wrapInSeconds = 0;
  countersReset_ = false;
  started_ = Clock::now();
}

// The configured start values stay out of use from here until SetCounters or the next Start clears
// the flag.
void Simulator::ResetCounters() {
  std::lock_guard<std::mutex> lock(mutex_);
  countersReset_ = true;
  resetAt_ = Clock::now();
}

void Simulator::SetReplyDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.replyDelayMs = ms;
}

std::vector<std::string> Simulator::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t Simulator::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

// `count` is the total kept since the last ClearRequests, not the number of new requests, so the
// call returns at once when that many are already there. The wait releases mutex_, which lets the
// serving thread add requests meanwhile.
bool Simulator::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return requestsCv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::string Simulator::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// The counts behind badChecksumEvery and answerEvery are not touched, so those faults keep their
// rhythm across a clear.
void Simulator::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
  received_.clear();
}

std::vector<std::uint8_t> Simulator::Addresses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint8_t> all{options_.address};
  for (const Adapter& other : options_.others) {
    all.push_back(other.address);
  }
  return all;
}

// When several adapters answer, this gives the reply of the first in the order of Addresses(); the
// request still takes effect on all that it reaches.
std::string Simulator::Answer(const std::string& request) {
  const std::vector<std::string> all = Answers(request);
  return all.empty() ? std::string() : all.front();
}

std::vector<std::string> Simulator::Answers(const std::string& request,
                                            std::vector<std::size_t>* who) {
  // Held for the whole answer, since a set address command changes options_. The mutex is not
  // recursive, so nothing below may call GetOptions or another member that locks it.
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> replies;
  if (request.size() < 3) {
    return replies;
  }
  // A request holds the destination address, the computer's address, the command, and then any
  // arguments; the computer's address opens the reply.
  const auto to = static_cast<std::uint8_t>(request[0]);
  const char computer = request[1];
  const auto command = static_cast<std::uint8_t>(request[2]);
  // Counters grow from their start values since Start, or from 0 since the
  // last reset (ResetCounters, or every resetEverySeconds).
  bool fromZero = countersReset_;
  auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                Clock::now() - (fromZero ? resetAt_ : started_))
                                                .count());
  // With resetEverySeconds 10, the counters grow from their start values until second 9. Second 25
  // then counts as 5 seconds from 0.
  if (options_.resetEverySeconds > 0 && seconds >= options_.resetEverySeconds) {
    fromZero = true;
    seconds %= options_.resetEverySeconds;
  }
  const auto startValue = [&](std::size_t i) -> std::uint64_t {
    if (fromZero) {
      return 0;
    }
    if (options_.wrapInSeconds > 0) {
      // With wrapInSeconds 5 and counterRate 100, counter 1 grows by 200 a second and starts at
      // 2^32 - 1000, so it reaches 0 after 5 seconds. The mask keeps the subtraction from going
      // below zero when the growth exceeds 32 bits.
      const std::uint64_t toWrap = std::uint64_t{options_.wrapInSeconds} * options_.counterRate *
                                   static_cast<std::uint64_t>(i + 1);
      return (std::uint64_t{1} << 32) - (toWrap & 0xFFFFFFFFULL);
    }
    return options_.counters[i];
  };
  // The adapter of the options, then the others: the same answer for each.
  const auto answer = [&](std::size_t adapter, std::uint8_t& address, std::uint16_t serial,
                          std::uint16_t status, std::uint8_t errorCode, int answersFor,
                          int answerEvery) {
    // An adapter with answersFor set matches that one address exactly, so it also ignores 0xFF
    // unless answersFor is 255.
    const bool reached = answersFor >= 0 ? to == answersFor : (to == address || to == 0xFF);
    if (!reached) {
      return;
    }
    if (reached_.size() <= adapter) {
      reached_.resize(adapter + 1, 0);
    }
    // With answerEvery 3, the third and sixth requests are answered. A skipped request has no
    // effect at all, so a skipped set address command does not renumber the adapter.
    if (answerEvery > 1 && ++reached_[adapter] % static_cast<std::size_t>(answerEvery) != 0) {
      return;
    }
    std::string reply;
    reply.push_back(computer);
    switch (command) {
      case 0x80: {
        reply.push_back(static_cast<char>(address));
        reply.push_back(static_cast<char>(errorCode));
        PutLittle(reply, serial, 2);
        for (std::size_t i = 0; i < options_.counters.size(); ++i) {
          const std::uint64_t grown =
              startValue(i) + seconds * options_.counterRate * static_cast<std::uint64_t>(i + 1);
          // The cast drops everything above 32 bits, which is how a counter wraps to 0.
          PutLittle(reply, static_cast<std::uint32_t>(grown), 4);
        }
        PutLittle(reply, status, 2);
        const auto length =
            static_cast<std::size_t>(options_.readoutLength > 0 ? options_.readoutLength : 0);
        // The fields add up to 3 + 2 + 32 + 2 = 39 bytes. A shorter readoutLength cuts from the
        // end, a longer one adds zero bytes, and a negative one counts as 0.
        reply.resize(length, '\0');
        break;
      }
      case 0x0A:
        reply.push_back(static_cast<char>(address));
        reply.push_back(static_cast<char>(errorCode));
        break;
      case 0x7F:
        // The new address is the fifth byte, so a shorter command is dropped without a reply.
        if (request.size() < 5) {
          return;
        }
        if (errorCode == 0 && !options_.keepAddress) {
          address = static_cast<std::uint8_t>(request[4]);
        }
        reply.push_back(static_cast<char>(address));
        reply.push_back(static_cast<char>(errorCode));
        // Tested after the address has changed, so the adapter already listens at its new address
        // although the computer hears nothing.
        if (options_.noSetReply) {
          return;
        }
        break;
      default:
        return;
    }
    // `replies` and `who` grow together, so who[n] names the adapter that sent replies[n].
    // Schedule depends on this pairing.
    replies.push_back(std::move(reply));
    if (who != nullptr) {
      who->push_back(adapter);
    }
  };
  answer(0, options_.address, options_.serial, options_.status, options_.errorCode,
         options_.answersFor, options_.answerEvery);
  for (std::size_t k = 0; k < options_.others.size(); ++k) {
    Adapter& other = options_.others[k];
    answer(k + 1, other.address, other.serial, other.status, other.errorCode, other.answersFor,
           other.answerEvery);
  }
  return replies;
}

// Two frames "/A" (0x2F 0x41) give three bytes: 0x2F, then 0x41 | 0x2F = 0x6F, then 0x41. The line
// is filled with zero bytes first, so a byte that only one frame drives comes through unchanged.
std::string Simulator::Collide(const std::vector<std::string>& frames) {
  std::string line;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    // Two transmitters never start in the same instant: each later one lags a
    // character, and where two drive the line at once their bits combine.
    if (line.size() < frames[k].size() + k) {
      line.resize(frames[k].size() + k, '\0');
    }
    for (std::size_t i = 0; i < frames[k].size(); ++i) {
      line[i + k] = static_cast<char>(line[i + k] | frames[k][i]);
    }
  }
  return line;
}

// poll returns 0 only when the full time has passed. With no time to wait, the running flag gives
// the answer instead.
bool Simulator::Pause(int ms) {
  if (ms <= 0) {
    return running_.load();
  }
  pollfd p{stopFd_, POLLIN, 0};
  return ::poll(&p, 1, ms) == 0;
}

bool Simulator::WriteLine(const std::string& bytes, int baud) {
  // Held until the last byte is out, pauses included, so bytes from SendRaw cannot land in the
  // middle of a piece of a reply.
  std::lock_guard<std::mutex> lock(writeMutex_);
  const int fd = master_;
  if (fd < 0) {
    return false;
  }
  const Clock::time_point start = Clock::now();
  // Paced output goes out in pieces of about a millisecond of line time.
  const std::size_t chunk =
      baud > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(baud) / 10000) : bytes.size();
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (baud > 0) {
      // Each due time is measured from the start of the line, so rounding and late wake-ups do not
      // add up. At 9600 baud, byte 96 is due after 100 ms.
      const auto due =
          start + std::chrono::microseconds(static_cast<long long>(done) * 10'000'000LL / baud);
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
      if (wait > 0 && !Pause(static_cast<int>(wait))) {
        return false;
      }
    }
    const std::size_t want = std::min(chunk, bytes.size() - done);
    const ssize_t n = ::write(fd, bytes.data() + done, want);
    if (n > 0) {
      // The terminal may take only part of a piece; the next round continues from the first byte
      // not yet written.
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno != EAGAIN) {
      return false;
    }
    // The terminal's buffer is full until the client reads; wait for room.
    pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(p, 2, 1000) < 0 && errno != EINTR) {
      return false;
    }
    if ((p[1].revents & POLLIN) != 0) {
      return false;
    }
  }
  return true;
}

bool Simulator::SendRaw(const std::string& bytes) {
  if (!running_.load()) {
    return false;
  }
  return WriteLine(bytes, GetOptions().baud);
}

// One request counts once however many adapters answer it, so with badChecksumEvery 3 all replies
// to the third answered request are wrong. The options are copied under the same lock, so they
// match the flag.
Options Simulator::CountReply(bool& badChecksum) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++replies_;
  badChecksum = options_.badChecksumEvery > 0 &&
                replies_ % static_cast<std::size_t>(options_.badChecksumEvery) == 0;
  return options_;
}

// Used when no adapter has timing of its own. The delay and gaps are slept on the serving thread,
// so no request is read until the reply is out.
void Simulator::Reply(const std::vector<std::string>& payloads) {
  bool badChecksum = false;
  const Options opts = CountReply(badChecksum);
  if (!Pause(opts.replyDelayMs)) {
    return;
  }
  std::vector<std::string> frames;
  for (const std::string& payload : payloads) {
    frames.push_back(BuildFrame(payload, opts.hashStart, badChecksum));
  }
  std::string frame = opts.noise;
  frame.append(Collide(frames));
  const std::size_t pieces =
      std::min<std::size_t>(frame.size(), static_cast<std::size_t>(std::max(1, opts.splitPieces)));
  // Rounded up, so the last piece may be shorter: 10 bytes in 3 pieces go out as 4, 4 and 2.
  // Rounding can also give fewer pieces than asked: 10 bytes in 6 become 5 pieces of 2.
  const std::size_t size = (frame.size() + pieces - 1) / pieces;
  for (std::size_t at = 0; at < frame.size(); at += size) {
    if (at > 0 && !Pause(opts.splitGapMs)) {
      return;
    }
    if (!WriteLine(frame.substr(at, size), opts.baud)) {
      return;
    }
  }
}

// Only queues the replies in air_; SendDue writes them. `who` must have one entry for each
// payload.
void Simulator::Schedule(const std::vector<std::string>& payloads,
                         const std::vector<std::size_t>& who) {
  bool badChecksum = false;
  const Options opts = CountReply(badChecksum);
  struct Timing {
    int delay = 0;
    int pieces = 1;
    int gap = 0;
    bool operator==(const Timing&) const = default;
  };
  const auto timingOf = [&opts](std::size_t adapter) {
    Timing t{opts.replyDelayMs, opts.splitPieces, opts.splitGapMs};
    // Adapter k + 1 is others[k], and adapter 0 has the line's timing. The upper bound matters
    // because SetOptions may have shortened the list since Answers ran.
    if (adapter > 0 && adapter <= opts.others.size()) {
      const Adapter& a = opts.others[adapter - 1];
      t.delay = a.replyDelayMs >= 0 ? a.replyDelayMs : t.delay;
      t.pieces = a.splitPieces > 0 ? a.splitPieces : t.pieces;
      t.gap = a.splitGapMs >= 0 ? a.splitGapMs : t.gap;
    }
    return t;
  };
  // Adapters with the same timing answer in the same instant: one garbled
  // transmission, as on the line of Reply.
  std::vector<bool> done(payloads.size(), false);
  const Clock::time_point now = Clock::now();
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    if (done[i]) {
      continue;
    }
    const Timing t = timingOf(who[i]);
    std::vector<std::string> frames;
    // Collects every remaining reply with the same timing. If adapters 0 and 2 share their timing
    // and 1 differs, two transmissions result: 0 and 2 garbled together, and 1 alone.
    for (std::size_t j = i; j < payloads.size(); ++j) {
      if (!done[j] && timingOf(who[j]) == t) {
        frames.push_back(BuildFrame(payloads[j], opts.hashStart, badChecksum));
        done[j] = true;
      }
    }
    const std::string line = opts.noise + Collide(frames);
    const std::size_t pieces =
        std::min<std::size_t>(line.size(), static_cast<std::size_t>(std::max(1, t.pieces)));
    const std::size_t size = (line.size() + pieces - 1) / pieces;
    Transmission tx;
    for (std::size_t at = 0; at < line.size(); at += size) {
      tx.pieces.push_back(line.substr(at, size));
    }
    tx.due = now + std::chrono::milliseconds(std::max(0, t.delay));
    tx.gapMs = std::max(0, t.gap);
    air_.push_back(std::move(tx));
  }
}

// The value is used as the poll timeout in Serve, where -1 waits without limit for input or a
// stop.
int Simulator::NextDueMs() const {
  if (air_.empty()) {
    return -1;
  }
  Clock::time_point next = air_.front().due;
  for (const Transmission& tx : air_) {
    next = std::min(next, tx.due);
  }
  // Rounded up, because 0.3 ms cut to 0 would make Serve poll in a tight loop until the piece was
  // due. An overdue piece gives 0.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, ms));
}

// Writes all pieces that are due, the earliest first, and returns true once none is left. Each
// erase invalidates the iterators, so the search starts again every round.
bool Simulator::SendDue() {
  const int baud = GetOptions().baud;
  for (;;) {
    auto tx = std::min_element(air_.begin(), air_.end(),
                               [](const auto& a, const auto& b) { return a.due < b.due; });
    if (tx == air_.end() || tx->due > Clock::now()) {
      return true;
    }
    if (tx->next == 0) {
      // Another reply between its pieces: the two drive the line together
      // from here on, and the rest of both is garbled.
      const auto busy = std::find_if(air_.begin(), air_.end(), [&tx](const Transmission& o) {
        // Between its pieces means that at least one has been sent and at least one remains; a
        // transmission that has not begun does not collide here.
        return &o != &*tx && o.next > 0 && o.next < o.pieces.size();
      });
      if (busy != air_.end()) {
        std::string rest;
        for (std::size_t k = busy->next; k < busy->pieces.size(); ++k) {
          rest += busy->pieces[k];
        }
        std::string mine;
        for (const std::string& piece : tx->pieces) {
          mine += piece;
        }
        // The pieces already sent stay in place, so `next` now points at the single merged piece.
        // If "AB" is out and "CD" and "EF" remain, "CDEF" is combined with the whole new reply,
        // which lags one character.
        busy->pieces.resize(busy->next);
        busy->pieces.push_back(Collide({rest, mine}));
        // The new reply is already due, so the merged piece goes out in the next round instead of
        // waiting for the old gap to end.
        busy->due = std::min(busy->due, tx->due);
        air_.erase(tx);
        continue;
      }
    }
    if (!WriteLine(tx->pieces[tx->next], baud)) {
      air_.erase(tx);  // stopping, or nobody holds the line: the reply is lost
      return false;
    }
    if (++tx->next == tx->pieces.size()) {
      air_.erase(tx);
    } else {
      // The gap runs from the end of the write, so the time that paced output takes is not part of
      // it.
      tx->due = Clock::now() + std::chrono::milliseconds(tx->gapMs);
    }
  }
}

void Simulator::Serve() {
  // Lives as long as the loop, so a request that arrives over several reads is still put together.
  TProtocol_Ascii decoder;
  char buf[4096];
  // Replies still waiting when an earlier run was stopped must not appear on the new terminal.
  air_.clear();
  while (running_.load()) {
    pollfd p[2] = {{master_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(p, 2, NextDueMs()) < 0) {
      continue;  // interrupted
    }
    if ((p[1].revents & POLLIN) != 0) {
      break;
    }
    // Due pieces go out before new input is read, so steady traffic cannot hold back a scheduled
    // reply.
    if (!SendDue()) {
      continue;
    }
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      continue;
    }
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        continue;
      }
      // No client has the terminal open; wait a little rather than spin.
      if (!Pause(10)) {
        break;
      }
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buf, static_cast<std::size_t>(n));
    }
    // The echo is written before the request is decoded, so it reaches the client ahead of any
    // reply.
    if (GetOptions().echo &&
        !WriteLine(std::string(buf, static_cast<std::size_t>(n)), GetOptions().baud)) {
      continue;
    }
    // One read can bring several requests; each is answered in turn as its line feed arrives.
    for (ssize_t i = 0; i < n; ++i) {
      decoder.PutChar(buf[i]);
      if (buf[i] != '\n') {
        continue;
      }
      const std::string request = decoder.GetFrame();
      if (request.empty()) {
        continue;
      }
      {
        // Recorded before the callback and the silent check, so WaitForRequests also sees requests
        // that get no answer.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      requestsCv_.notify_all();
      // Called with no lock held, so the callback may use the setters. Its changes already apply
      // to this request, because the silent flag and the options are read afterwards.
      if (OnRequest) {
        OnRequest(request);
      }
      if (GetOptions().silent) {
        continue;
      }
      std::vector<std::size_t> who;
      const std::vector<std::string> replies = Answers(request, &who);
      const Options now = GetOptions();
      // One adapter with its own timing is enough to schedule every reply, even when that adapter
      // did not answer this request.
      const bool ownTiming = std::any_of(now.others.begin(), now.others.end(),
                                         [](const Adapter& a) { return a.OwnTiming(); });
      if (ownTiming && !replies.empty()) {
        // The SendDue that follows sends replies without a delay at once; later ones wait in air_
        // while the loop goes on reading.
        Schedule(replies, who);
        (void)SendDue();
      } else if (!replies.empty()) {
        Reply(replies);
      }
    }
  }
}

}  // namespace tq4::devsim
