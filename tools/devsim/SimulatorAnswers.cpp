// The adapters' side of the simulator: what each adapter on the line answers to a
// request (readout, read address, set address), with the faults of Options that
// change the content of a reply. The line itself is served in SimulatorLine.cpp.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devsim/Simulator.h"

namespace tq4::devsim {
namespace {

void PutLittle(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
  }
}

}  // namespace

std::string Simulator::Answer(const std::string& request) {
  const std::vector<std::string> all = Answers(request);
  return all.empty() ? std::string() : all.front();
}

std::vector<std::string> Simulator::Answers(const std::string& request,
                                            std::vector<std::size_t>* who) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> replies;
  if (request.size() < 3) {
    return replies;
  }
  const auto to = static_cast<std::uint8_t>(request[0]);
  const char computer = request[1];
  const auto command = static_cast<std::uint8_t>(request[2]);
  // Counters grow from their start values since Start, or from 0 since the
  // last reset (ResetCounters, or every resetEverySeconds).
  bool fromZero = countersReset_;
  auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                Clock::now() - (fromZero ? resetAt_ : started_))
                                                .count());
  if (options_.resetEverySeconds > 0 && seconds >= options_.resetEverySeconds) {
    fromZero = true;
    seconds %= options_.resetEverySeconds;
  }
  const auto startValue = [&](std::size_t i) -> std::uint64_t {
    if (fromZero) {
      return 0;
    }
    if (options_.wrapInSeconds > 0) {
      const std::uint64_t toWrap = std::uint64_t{options_.wrapInSeconds} * options_.counterRate *
                                   static_cast<std::uint64_t>(i + 1);
      return (std::uint64_t{1} << 32) - (toWrap & 0xFFFFFFFFULL);
    }
    return options_.counters[i];
  };
  // The adapter of the options, then the others: the same answer for each.
  const auto answer = [&](std::size_t adapter, std::uint8_t& address, std::uint16_t serial,
                          std::uint16_t status, std::uint8_t errorCode, int answersFor,
                          int answerEvery, int baud) {
    // An adapter at another rate than the line's hears only garbage.
    const bool reached = (baud <= 0 || baud == lineRate_) &&
                         (answersFor >= 0 ? to == answersFor : (to == address || to == 0xFF));
    if (!reached) {
      return;
    }
    if (reached_.size() <= adapter) {
      reached_.resize(adapter + 1, 0);
    }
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
          PutLittle(reply, static_cast<std::uint32_t>(grown), 4);
        }
        PutLittle(reply, status, 2);
        const auto length =
            static_cast<std::size_t>(options_.readoutLength > 0 ? options_.readoutLength : 0);
        reply.resize(length, '\0');
        break;
      }
      case 0x0A:
        reply.push_back(static_cast<char>(address));
        reply.push_back(static_cast<char>(errorCode));
        break;
      case 0x7F:
        if (request.size() < 5) {
          return;
        }
        if (errorCode == 0 && !options_.keepAddress) {
          address = static_cast<std::uint8_t>(request[4]);
        }
        reply.push_back(static_cast<char>(address));
        reply.push_back(static_cast<char>(errorCode));
        if (options_.noSetReply) {
          return;
        }
        break;
      default:
        return;
    }
    replies.push_back(std::move(reply));
    if (who != nullptr) {
      who->push_back(adapter);
    }
  };
  answer(0, options_.address, options_.serial, options_.status, options_.errorCode,
         options_.answersFor, options_.answerEvery, options_.baud);
  for (std::size_t k = 0; k < options_.others.size(); ++k) {
    Adapter& other = options_.others[k];
    answer(k + 1, other.address, other.serial, other.status, other.errorCode, other.answersFor,
           other.answerEvery, other.baud >= 0 ? other.baud : options_.baud);
  }
  return replies;
}

}  // namespace tq4::devsim
