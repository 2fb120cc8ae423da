// Random bytes through the frame decoder, fed in bursts (PutData) and byte by
// byte (PutChar) with GetFrame between bursts: both must hand out the same
// frames, every frame must be 3 to 256 bytes and encode back to a line that
// decodes to itself, and the buffer must stay within its limit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codec/PR_ASCII.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t burst = 1 + data[0] % 64;  // burst length from the first byte
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

  tq4::TProtocol_Ascii bursts;
  tq4::TProtocol_Ascii bytes;
  for (std::size_t pos = 0; pos < input.size(); pos += burst) {
    const std::string piece = input.substr(pos, burst);
    bursts.PutData(piece);
    for (const char ch : piece) bytes.PutChar(ch);
    if (bursts.State() != bytes.State() || bursts.Buffered() != bytes.Buffered()) std::abort();
    if (bursts.Buffered() > tq4::TProtocol_Ascii::kMaxBuffer) std::abort();
    const std::string frame = bursts.GetFrame();
    if (frame != bytes.GetFrame()) std::abort();
    if (frame.empty()) continue;
    if (frame.size() < 3 || frame.size() > 256) std::abort();
    tq4::TProtocol_Ascii check;
    check.PutData(tq4::EncodeFrame(frame));
    if (check.GetFrame() != frame) std::abort();
  }
  return 0;
}
