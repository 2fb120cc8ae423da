// Listening to the line for the device commands: every received byte goes
// through one decoder, frame by frame, so that a reply is kept together
// however long the pauses inside it, our own requests coming back from an
// echoing line are passed over, and bytes that belong to no valid frame are
// told apart as damage.
#include <algorithm>

#include "app/AppState.h"
#include "app/rcfile.h"
#include "codec/PR_ASCII.h"
#include "link/DeviceCommands.h"
#include "port/Port_new.h"

namespace tq4 {

bool DeviceCommands::IsOwnRequest(const std::string& frame) const {
  if (frame.size() < 2) {
    return false;
  }
  const auto computer = static_cast<char>(AppConfig.ComputerAddr);
  // A request names its target first and the computer second; a reply is
  // addressed to the computer first. Only a request to the computer's own
  // address looks like a reply from there: it is known as one sent.
  if (frame[1] == computer && frame[0] != computer) {
    return true;
  }
  for (const std::string& sent : sent_) {
    if (frame == sent) {
      return true;
    }
  }
  return false;
}

void DeviceCommands::StartCapture() {
  capturing_.store(true);
  // Whatever is still queued is no reply to this command.
  Port1.PurgeInput();
  {
    const std::lock_guard<std::mutex> lock(captureMutex_);
    capture_.clear();
  }
  decoder_.Reset();
  frameSoFar_ = 0;
  sent_.clear();
}

void DeviceCommands::StopCapture() {
  capturing_.store(false);
  const std::lock_guard<std::mutex> lock(captureMutex_);
  capture_.clear();
}

void DeviceCommands::SendRequest(std::uint8_t adapter, const std::string& command) {
  std::string payload;
  payload += static_cast<char>(adapter);
  payload += static_cast<char>(AppConfig.ComputerAddr);
  payload += command;
  Port1.SendData(EncodeFrame(payload));
  if (std::find(sent_.begin(), sent_.end(), payload) == sent_.end()) {
    sent_.push_back(std::move(payload));
  }
}

bool DeviceCommands::Take(char c, DeviceHost::Clock::time_point now, const Turn& turn,
                          Heard& heard) {
  // `frame`: the bytes of a begun frame, which came to nothing.
  const auto stray = [&](std::size_t bytes, DeviceHost::Clock::time_point at, bool frame) {
    if (bytes == 0) {
      return;
    }
    if (frame) {
      ++heard.broken;
    }
    if (heard.stray == 0) {
      heard.firstStray = at;
    }
    heard.stray += bytes;
  };
  decoder_.PutChar(c);
  std::string frame = decoder_.GetFrame();
  if (!frame.empty()) {
    frameSoFar_ = 0;
    if (IsOwnRequest(frame)) {
      return false;
    }
    const bool ends = turn.stopAt == kAnyFrame ||
                      (frame.size() >= 2 && static_cast<std::uint8_t>(frame[1]) == turn.stopAt);
    heard.frames.push_back(std::move(frame));
    return ends;
  }
  if (c == '/' || c == '#') {
    // A start character begins a frame anew; the one begun before is broken.
    stray(frameSoFar_, frameStart_, true);
    frameSoFar_ = 1;
    frameStart_ = now;
    return false;
  }
  if ((decoder_.State() & TProtocol_Ascii::kPhaseMask) == TProtocol_Ascii::kPhaseIdle) {
    // A byte that cannot begin a frame, or one that broke the frame begun.
    stray(frameSoFar_, frameStart_, true);
    stray(1, now, false);
    frameSoFar_ = 0;
    return false;
  }
  ++frameSoFar_;
  return false;
}

DeviceCommands::Listened DeviceCommands::Listen(const Turn& turn, Heard& heard,
                                                const std::function<bool()>& cancelled) {
  DeviceHost::Clock::time_point lastStray{};
  for (;;) {
    std::string taken;
    {
      const std::lock_guard<std::mutex> lock(captureMutex_);
      taken.swap(capture_);
    }
    const auto now = MonotonicNow();
    const std::size_t strayBefore = heard.stray;
    bool ends = false;
    for (std::size_t i = 0; i < taken.size() && !ends; ++i) {
      ends = Take(taken[i], now, turn, heard);
      if (ends && i + 1 < taken.size()) {
        // What came after the frame that ends the turn is the next turn's.
        const std::lock_guard<std::mutex> lock(captureMutex_);
        capture_.insert(0, taken, i + 1);
      }
    }
    if (heard.stray != strayBefore) {
      lastStray = now;
    }
    if (ends) {
      return Listened::Done;
    }
    if (!Port1.Active() || host_.Closing()) {
      return Listened::Lost;
    }
    if (cancelled && cancelled()) {
      return Listened::Cancelled;
    }
    // A frame under way is waited for whole, across any pause inside it;
    // damaged bytes, until the line is quiet; else until the first deadline.
    // Bytes the port is still gathering into one burst count as begun: they
    // are handed over together once their frame is whole.
    auto until = turn.firstDeadline;
    if (frameSoFar_ > 0 || Port1.Receiving()) {
      until = turn.hardDeadline;
    } else if (heard.stray > 0) {
      until = std::max(until, lastStray + turn.quiet);
    }
    until = std::min(until, turn.hardDeadline);
    if (now >= until) {
      if (frameSoFar_ > 0) {
        // Given up unfinished: damaged.
        if (heard.stray == 0) {
          heard.firstStray = frameStart_;
        }
        heard.stray += frameSoFar_;
        ++heard.broken;
        frameSoFar_ = 0;
        decoder_.Reset();
      }
      return Listened::Done;
    }
    host_.WaitForEvents(until);
  }
}

}  // namespace tq4
