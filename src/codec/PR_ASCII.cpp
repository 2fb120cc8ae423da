// Frame encoder and decoder of the device link's ASCII line format.
#include "codec/PR_ASCII.h"

namespace tq4 {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Classes of received bytes. Hex digits map to their values 0..15 (upper case
// only: the devices never send lower case, and it is refused); the bytes the
// decoder reacts to get their own class; everything else is kOther.
// All classes above 15 have bit 4 set, which the payload fast path relies on.
constexpr std::uint8_t kStart = 16;  // "/" or "#"
constexpr std::uint8_t kBang = 17;   // "!"
constexpr std::uint8_t kCr = 18;
constexpr std::uint8_t kLf = 19;
constexpr std::uint8_t kOther = 20;

static_assert(((kStart & kBang & kCr & kLf & kOther) & 0x10) != 0 && kOther < 0x20);

constexpr std::array<std::uint8_t, 256> MakeClassTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& c : table) c = kOther;
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) table['A' + i] = static_cast<std::uint8_t>(10 + i);
  table['/'] = kStart;
  table['#'] = kStart;
  table['!'] = kBang;
  table['\r'] = kCr;
  table['\n'] = kLf;
  return table;
}

constexpr std::array<std::uint8_t, 256> kClass = MakeClassTable();

}  // namespace

std::string HexByte(std::uint8_t value) {
  return std::string{kHexDigits[value >> 4], kHexDigits[value & 0x0F]};
}

std::string EncodeFrame(const std::string& payload) {
  if (payload.size() < 3) return {};
  std::string frame;
  frame.resize(payload.size() * 2 + 6);
  char* out = frame.data();
  *out++ = '/';
  std::uint8_t sum = 0;
  for (const char c : payload) {
    const auto b = static_cast<std::uint8_t>(c);
    sum = static_cast<std::uint8_t>(sum + b);
    *out++ = kHexDigits[b >> 4];
    *out++ = kHexDigits[b & 0x0F];
  }
  *out++ = '!';
  *out++ = kHexDigits[sum >> 4];
  *out++ = kHexDigits[sum & 0x0F];
  *out++ = '\r';
  *out = '\n';
  return frame;
}

void TProtocol_Ascii::Reset() {
  const std::lock_guard<std::mutex> lock(mutex_);
  size_ = 0;
  state_ = 0;
}

void TProtocol_Ascii::PutChar(char ch) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto byte = static_cast<unsigned char>(ch);
  Feed(&byte, &byte + 1);
}

void TProtocol_Ascii::PutData(const std::string& data) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  Feed(p, p + data.size());
}

std::string TProtocol_Ascii::GetFrame() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if ((state_ & kComplete) == 0) return {};
  std::string frame(reinterpret_cast<const char*>(buffer_.data()), size_);
  size_ = 0;
  state_ = 0;
  return frame;
}

std::uint8_t TProtocol_Ascii::State() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::size_t TProtocol_Ascii::Buffered() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return size_;
}

// The state and size live in locals for the whole run so that the byte
// stores into the buffer do not force them back to memory on every byte.
void TProtocol_Ascii::Feed(const unsigned char* p, const unsigned char* end) {
  std::uint8_t state = state_;
  std::size_t size = size_;
  unsigned char* const buf = buffer_.data();

  for (; p != end; ++p) {
    // Fast path for the bulk of a frame: whole digit pairs of the payload,
    // while the buffer has room for them. Same effect as the rules below.
    if (state == kPhasePayload) {
      while (end - p >= 2 && size < kMaxBuffer - 1) {
        const std::uint8_t hi = kClass[p[0]];
        const std::uint8_t lo = kClass[p[1]];
        if ((hi | lo) & 0x10) break;  // not both digits (every other class has bit 4 set)
        buf[size++] = static_cast<unsigned char>((hi << 4) | lo);
        p += 2;
      }
      if (p == end) break;
    }
    // A complete frame waits to be taken; everything after it is dropped.
    if (state & kComplete) break;
    const std::uint8_t cls = kClass[*p];
    // A start character (re)starts a frame in every phase.
    if (cls == kStart) {
      size = 0;
      state = kPhasePayload;
      continue;
    }
    const std::uint8_t phase = state & kPhaseMask;
    if (phase == kPhaseTrailer) {
      if ((state & kPending) == 0) {
        if (cls == kCr) {
          state |= kPending;
          continue;
        }
      } else if (cls == kLf) {
        // size >= 4 here: at least 3 payload bytes and the checksum byte.
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i + 1 < size; ++i) sum = static_cast<std::uint8_t>(sum + buf[i]);
        if (sum == buf[size - 1]) {
          --size;
          state |= kComplete;
          continue;
        }
      }
      size = 0;
      state = 0;
      continue;
    }
    if (phase == kPhaseIdle) continue;  // noise between frames: stays idle, empty
    if (cls == kBang && phase == kPhasePayload) {
      if ((state & kPending) || size < 3) {
        size = 0;
        state = 0;
      } else {
        state = kPhaseChecksum;
      }
      continue;
    }
    // A hex digit, in the payload or the checksum.
    if (cls > 15 || size > kMaxBuffer - 1) {
      size = 0;
      state = 0;
      continue;
    }
    if ((state & kPending) == 0) {
      buf[size++] = static_cast<unsigned char>(cls << 4);
      state |= kPending;
    } else {
      buf[size - 1] |= cls;
      state = (phase == kPhaseChecksum) ? kPhaseTrailer : kPhasePayload;
    }
  }

  state_ = state;
  size_ = size;
}

}  // namespace tq4
