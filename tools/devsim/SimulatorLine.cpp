// The line side of the simulator: the serving thread that reads requests from the
// pseudo-terminal, and the replies on the line, with their timing, pieces, pacing,
// collisions and frame faults. What the adapters answer is in SimulatorAnswers.cpp.
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "codec/PR_ASCII.h"
#include "devsim/Simulator.h"

namespace tq4::devsim {
namespace {

using Clock = std::chrono::steady_clock;

// The reply frame for `payload`, with the start character and checksum faults.
std::string BuildFrame(const std::string& payload, bool hashStart, bool badChecksum) {
  std::string frame = EncodeFrame(payload);
  if (frame.empty()) {
    // Shorter than the codec allows: build it by hand so the fault reaches the line.
    std::uint8_t sum = 0;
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
    const auto sum =
        static_cast<std::uint8_t>(std::strtoul(frame.substr(at, 2).c_str(), nullptr, 16));
    const std::string wrong = HexByte(static_cast<std::uint8_t>(sum + 1));
    frame.replace(at, 2, wrong);
  }
  return frame;
}

}  // namespace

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

bool Simulator::Pause(int ms) {
  if (ms <= 0) {
    return running_.load();
  }
  pollfd p{stopFd_, POLLIN, 0};
  return ::poll(&p, 1, ms) == 0;
}

bool Simulator::WriteLine(const std::string& bytes, int baud) {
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
  return WriteLine(bytes, PaceRate());
}

Options Simulator::CountReply(bool& badChecksum) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++replies_;
  badChecksum = options_.badChecksumEvery > 0 &&
                replies_ % static_cast<std::size_t>(options_.badChecksumEvery) == 0;
  return options_;
}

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
  const std::size_t size = (frame.size() + pieces - 1) / pieces;
  for (std::size_t at = 0; at < frame.size(); at += size) {
    if (at > 0 && !Pause(opts.splitGapMs)) {
      return;
    }
    if (!WriteLine(frame.substr(at, size), PaceRate())) {
      return;
    }
  }
}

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

int Simulator::NextDueMs() const {
  if (air_.empty()) {
    return -1;
  }
  Clock::time_point next = air_.front().due;
  for (const Transmission& tx : air_) {
    next = std::min(next, tx.due);
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, ms));
}

bool Simulator::SendDue() {
  const int baud = PaceRate();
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
        busy->pieces.resize(busy->next);
        busy->pieces.push_back(Collide({rest, mine}));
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
      tx->due = Clock::now() + std::chrono::milliseconds(tx->gapMs);
    }
  }
}

void Simulator::Serve() {
  TProtocol_Ascii decoder;
  char buf[4096];
  air_.clear();
  // The terminal is watched edge-triggered: while no client has it open, its master
  // side reports a hang-up for as long as that lasts, which a level-triggered wait
  // would see again at once. An edge comes with each change instead (the first byte a
  // client writes, a client closing the terminal), so a client is served from its
  // first byte and an idle line costs nothing. After an edge the terminal is read
  // until it has nothing more; `unread` says that it may still have something.
  bool unread = true;
  while (running_.load()) {
    epoll_event events[2];
    const int ready = ::epoll_wait(epollFd_, events, 2, unread ? 0 : NextDueMs());
    bool stopping = false;
    for (int i = 0; i < ready; ++i) {
      stopping = stopping || events[i].data.fd == stopFd_;
      unread = unread || events[i].data.fd == master_;
    }
    if (stopping) {
      break;
    }
    // A reply lost with its line (nobody holds the terminal) does not stop the reading.
    (void)SendDue();
    if (!unread) {
      continue;
    }
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) {
        continue;
      }
      // Nothing more (EAGAIN), or no client has the terminal open (EIO): the next
      // edge says when there is something again.
      unread = false;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buf, static_cast<std::size_t>(n));
    }
    ReadLineRate();
    if (GetOptions().echo &&
        !WriteLine(std::string(buf, static_cast<std::size_t>(n)), PaceRate())) {
      continue;
    }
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
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      requestsCv_.notify_all();
      if (OnRequest) {
        OnRequest(request);
      }
      if (GetOptions().silent) {
        continue;
      }
      std::vector<std::size_t> who;
      const std::vector<std::string> replies = Answers(request, &who);
      const Options now = GetOptions();
      const bool ownTiming = std::any_of(now.others.begin(), now.others.end(),
                                         [](const Adapter& a) { return a.OwnTiming(); });
      if (ownTiming && !replies.empty()) {
        Schedule(replies, who);
        (void)SendDue();
      } else if (!replies.empty()) {
        Reply(replies);
      }
    }
  }
}

}  // namespace tq4::devsim
