// The line format of the device link: every command and reply is one line of
// ASCII text, "/" (or "#" when received), the payload bytes as upper-case hex
// pairs, "!", the 8-bit sum of the payload as a hex pair, then CR LF.
//
// EncodeFrame builds such a line; TProtocol_Ascii is the character-driven
// decoder that the port's receive thread feeds and the device exchange polls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace tq4 {

// Two upper-case hex digits, high nibble first: HexByte(0x7D) == "7D".
std::string HexByte(std::uint8_t value);

// The full line for `payload` (any byte values, zero included), starting with
// "/" and ending with CR LF. A payload shorter than 3 bytes gives "".
std::string EncodeFrame(const std::string& payload);

// Assembles received text into checked payloads.
//
// State byte: bits 0-1 are the phase (0 idle, 1 payload, 2 checksum,
// 3 trailer); bit 6 is the pending flag (half a hex pair taken in phases 1-2,
// CR seen in phase 3); bit 7 is the complete flag (a checked payload waits in
// the buffer). Anything unexpected returns the decoder to idle with an empty
// buffer, silently: the caller only ever sees whole, checked payloads.
//
// PutData, PutChar, GetFrame and Reset each take the object's own lock once,
// so the receive thread and the main thread may call them concurrently and a
// frame is handed out exactly once.
class TProtocol_Ascii {
 public:
  // Bits of the state byte.
  static constexpr std::uint8_t kPhaseMask = 0x03;
  static constexpr std::uint8_t kPhaseIdle = 0;
  static constexpr std::uint8_t kPhasePayload = 1;
  static constexpr std::uint8_t kPhaseChecksum = 2;
  static constexpr std::uint8_t kPhaseTrailer = 3;
  static constexpr std::uint8_t kPending = 0x40;
  static constexpr std::uint8_t kComplete = 0x80;
  // Payload bytes plus the checksum byte, at the most.
  static constexpr std::size_t kMaxBuffer = 258;

  TProtocol_Ascii() = default;
  TProtocol_Ascii(const TProtocol_Ascii&) = delete;
  TProtocol_Ascii& operator=(const TProtocol_Ascii&) = delete;

  // Empties the buffer and returns to idle.
  void Reset();
  // Advances the decoder by one received byte.
  void PutChar(char ch);
  // Advances the decoder by every byte of `data`, first to last, as one step.
  void PutData(const std::string& data);
  // The waiting payload (and a Reset), or "" when no complete frame is held;
  // a frame still in progress is left alone.
  std::string GetFrame();

  // The state byte and the number of bytes buffered, for inspection.
  std::uint8_t State() const;
  std::size_t Buffered() const;

 private:
  // Runs the character rules over [p, end); the caller holds the lock.
  void Feed(const unsigned char* p, const unsigned char* end);

  mutable std::mutex mutex_;
  std::array<unsigned char, kMaxBuffer> buffer_{};
  std::size_t size_ = 0;
  std::uint8_t state_ = 0;
};

}  // namespace tq4
