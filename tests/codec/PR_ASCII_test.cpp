// Frame encoder and decoder: the worked frame both ways, the refusals that
// return the decoder to idle, the length limits, and concurrent use.
#include "codec/PR_ASCII.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tq4 {
namespace {

using namespace std::string_literals;

const std::string kWorkedPayload = "\xFF\xFE\x80"s;
const std::string kWorkedFrame = "/FFFE80!7D\r\n";

std::string Bytes(std::size_t n, char start = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(start + static_cast<char>(i * 7));
  return s;
}

TEST(HexByte, UpperCaseHighNibbleFirst) {
  EXPECT_EQ(HexByte(0x00), "00");
  EXPECT_EQ(HexByte(0x7D), "7D");
  EXPECT_EQ(HexByte(0xAF), "AF");
  EXPECT_EQ(HexByte(0xFF), "FF");
}

TEST(EncodeFrame, WorkedExample) { EXPECT_EQ(EncodeFrame(kWorkedPayload), kWorkedFrame); }

TEST(EncodeFrame, ShortPayloadGivesEmptyText) {
  EXPECT_EQ(EncodeFrame(""), "");
  EXPECT_EQ(EncodeFrame("\x01"), "");
  EXPECT_EQ(EncodeFrame("\x01\x02"), "");
}

TEST(EncodeFrame, ZeroBytesAndWrappingSum) {
  EXPECT_EQ(EncodeFrame("\0\0\0"s), "/000000!00\r\n");
  EXPECT_EQ(EncodeFrame("\x80\x80\x01"s), "/808001!01\r\n");
}

TEST(Decoder, WorkedExampleThenNothing) {
  TProtocol_Ascii d;
  d.PutData(kWorkedFrame);
  EXPECT_EQ(d.GetFrame(), kWorkedPayload);
  EXPECT_EQ(d.GetFrame(), "");
  EXPECT_EQ(d.State(), 0);
  EXPECT_EQ(d.Buffered(), 0U);
}

TEST(Decoder, StateByteThroughTheWorkedFrame) {
  // State after each character of /FFFE80!7D CR LF.
  const std::vector<std::uint8_t> expected = {0x01, 0x41, 0x01, 0x41, 0x01, 0x41,
                                              0x01, 0x02, 0x42, 0x03, 0x43, 0xC3};
  TProtocol_Ascii d;
  ASSERT_EQ(kWorkedFrame.size(), expected.size());
  for (std::size_t i = 0; i < kWorkedFrame.size(); ++i) {
    d.PutChar(kWorkedFrame[i]);
    EXPECT_EQ(d.State(), expected[i]) << "after character " << i;
  }
  EXPECT_EQ(d.Buffered(), 3U);
}

struct DecodeCase {
  const char* name;
  std::string input;
  std::string payload;  // "" when nothing is to be taken
};

// The case's name, so that the test list (and ctest's test names) do not
// carry the bytes of the case, addresses included, which change every build.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, FedAsOneTextAndCharByChar) {
  const DecodeCase& c = GetParam();
  TProtocol_Ascii whole;
  whole.PutData(c.input);
  EXPECT_EQ(whole.GetFrame(), c.payload);

  TProtocol_Ascii single;
  for (const char ch : c.input) single.PutChar(ch);
  EXPECT_EQ(single.GetFrame(), c.payload);
  // Whether taken or refused, the decoder ends idle and empty.
  EXPECT_EQ(single.State(), 0);
  EXPECT_EQ(single.Buffered(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DecodeTable,
    ::testing::Values(
        DecodeCase{"HashStart", "#0A0B0C!21\r\n", "\x0A\x0B\x0C"},
        DecodeCase{"NoiseBefore", "xx 12!\r\n\xFF" + kWorkedFrame, kWorkedPayload},
        DecodeCase{"RemainsOfEarlierFrame", "80!7D\r\n" + kWorkedFrame, kWorkedPayload},
        DecodeCase{"RestartMidFrame", "/0102/FFFE80!7D\r\n", kWorkedPayload},
        DecodeCase{"RestartInTrailer", "/FFFE80!7D\r#0A0B0C!21\r\n", "\x0A\x0B\x0C"},
        DecodeCase{"ZeroPayload", "/000000!00\r\n", "\0\0\0"s},
        DecodeCase{"WrongChecksum", "/FFFE80!7E\r\n", ""},
        DecodeCase{"LowerCaseDigit", "/FFFe80!7D\r\n", ""},
        DecodeCase{"LowerCaseChecksum", "/FFFE80!7d\r\n", ""},
        DecodeCase{"Blank", "/FFFE 80!7D\r\n", ""}, DecodeCase{"MissingCr", "/FFFE80!7D\n", ""},
        DecodeCase{"LfBeforeCr", "/FFFE80!7D\n\r", ""},
        DecodeCase{"TwoBytesRefusedAtBang", "/0102!03\r\n", ""},
        DecodeCase{"OddDigits", "/FFFE8!7D\r\n", ""}, DecodeCase{"EmptyPayload", "/!00\r\n", ""},
        DecodeCase{"BangInChecksum", "/FFFE80!7!\r\n", ""},
        DecodeCase{"ThreeChecksumDigits", "/FFFE80!7D0\r\n", ""},
        DecodeCase{"NoStart", "FFFE80!7D\r\n", ""},
        DecodeCase{"NulInLine", "/FFFE80!7D\r\0\n"s, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decoder, ZeroAndHighBytesSurviveRoundTrip) {
  std::string payload;
  for (int i = 0; i < 256; ++i) payload.push_back(static_cast<char>(i));
  TProtocol_Ascii d;
  d.PutData(EncodeFrame(payload));
  EXPECT_EQ(d.GetFrame(), payload);
}

TEST(Decoder, LengthLimits) {
  for (const std::size_t n : {3U, 255U, 256U}) {
    TProtocol_Ascii d;
    d.PutData(EncodeFrame(Bytes(n)));
    EXPECT_EQ(d.GetFrame(), Bytes(n)) << n << " payload bytes";
  }
  for (const std::size_t n : {257U, 258U, 1000U}) {
    TProtocol_Ascii d;
    d.PutData(EncodeFrame(Bytes(n)));
    EXPECT_EQ(d.GetFrame(), "") << n << " payload bytes";
    EXPECT_EQ(d.State(), 0);
  }
}

TEST(Decoder, BufferNeverExceedsLimit) {
  TProtocol_Ascii d;
  d.PutChar('/');
  std::size_t most = 0;
  for (int i = 0; i < 2000; ++i) {
    d.PutChar('A');
    most = std::max(most, d.Buffered());
  }
  EXPECT_EQ(most, TProtocol_Ascii::kMaxBuffer);
  // A 257-byte payload meets the limit at the second checksum digit.
  const std::string frame = EncodeFrame(Bytes(257));
  TProtocol_Ascii e;
  e.PutData(frame.substr(0, frame.size() - 3));  // up to the first checksum digit
  EXPECT_EQ(e.Buffered(), 258U);
  e.PutChar(frame[frame.size() - 3]);
  EXPECT_EQ(e.State(), 0);
  EXPECT_EQ(e.Buffered(), 0U);
}

TEST(Decoder, WaitingFrameDropsFurtherInput) {
  TProtocol_Ascii d;
  d.PutData(kWorkedFrame + "#0A0B0C!21\r\n");
  d.PutData("/0A0B0C!21\r\n");
  EXPECT_EQ(d.GetFrame(), kWorkedPayload);
  EXPECT_EQ(d.GetFrame(), "");
}

TEST(Decoder, GetFrameMidFrameLeavesItInProgress) {
  TProtocol_Ascii d;
  d.PutData("/FFFE8");
  const std::uint8_t before = d.State();
  EXPECT_EQ(d.GetFrame(), "");
  EXPECT_EQ(d.State(), before);
  d.PutData("0!7D\r\n");
  EXPECT_EQ(d.GetFrame(), kWorkedPayload);
}

TEST(Decoder, ResetDropsFrameInProgressAndWaitingFrame) {
  TProtocol_Ascii d;
  d.PutData("/FFFE80!7");
  d.Reset();
  d.PutData("D\r\n");
  EXPECT_EQ(d.GetFrame(), "");
  d.PutData(kWorkedFrame);
  d.Reset();
  EXPECT_EQ(d.GetFrame(), "");
  EXPECT_EQ(d.State(), 0);
}

// The receive thread feeds each frame in small pieces while the main thread
// polls; every frame must come out once, whole, and in order.
TEST(Decoder, ConcurrentFeedAndPollHandsOutEachFrameOnce) {
  constexpr int kFrames = 2000;
  TProtocol_Ascii d;
  std::atomic<int> taken{0};
  std::thread feeder([&] {
    for (int k = 0; k < kFrames; ++k) {
      const std::string frame = EncodeFrame(Bytes(3 + k % 40, static_cast<char>(k)));
      for (std::size_t i = 0; i < frame.size(); i += 3) d.PutData(frame.substr(i, 3));
      while (taken.load() == k) std::this_thread::yield();
    }
  });
  for (int k = 0; k < kFrames;) {
    const std::string got = d.GetFrame();
    if (got.empty()) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(got, Bytes(3 + k % 40, static_cast<char>(k))) << "frame " << k;
    taken.store(++k);
  }
  feeder.join();
  EXPECT_EQ(d.GetFrame(), "");
}

}  // namespace
}  // namespace tq4
