// Number scanner: the literal forms it reads, the texts it refuses (with `end`
// back at the start), the delimiters that may follow a number, and overflow.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "expr/GetExpr.h"

namespace tq4 {
namespace {

using namespace std::string_literals;

struct ScanCase {
  const char* name;
  std::string text;
  bool ok;
  long double value;  // checked when ok
  std::size_t end;    // offset of `end` when ok
};

// The case's name, so that the test list (and ctest's test names) do not
// carry the bytes of the case, addresses included, which change every build.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScanTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, ValueAndEnd) {
  const ScanCase& c = GetParam();
  const char* end = nullptr;
  long double value = -99;
  const bool ok = ScanNumber(c.text.c_str(), end, value);
  ASSERT_EQ(ok, c.ok);
  if (ok) {
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(end - c.text.c_str(), static_cast<std::ptrdiff_t>(c.end));
  } else {
    EXPECT_EQ(end, c.text.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Hex, ScanTable,
                         ::testing::Values(ScanCase{"Lower", "0x1F", true, 31, 4},
                                           ScanCase{"Mixed", "0XfF", true, 255, 4},
                                           ScanCase{"Negative", "-0x10", true, -16, 5},
                                           ScanCase{"PlusSign", "+0x10", true, 16, 5},
                                           ScanCase{"PrefixAlone", "0x", false, 0, 0},
                                           ScanCase{"PrefixThenLetter", "0xG", false, 0, 0},
                                           ScanCase{"StopsAtNonDigit", "0x1G", true, 1, 3},
                                           ScanCase{"FollowedByTab", "0x1\t", true, 1, 3},
                                           ScanCase{"Wide", "0xFFFFFFFFFFFFFFFF", true,
                                                    18446744073709551615.0L, 18}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Decimal, ScanTable,
    ::testing::Values(
        ScanCase{"Integer", "12", true, 12, 2}, ScanCase{"LeadingZeros", "007", true, 7, 3},
        ScanCase{"BlankTabSignExponent", " \t-12.5e2", true, -1250, 9},
        ScanCase{"SignThenBlank", "- 5", false, 0, 0},
        ScanCase{"PointFirst", ".5", true, 0.5L * 1, 2}, ScanCase{"PointLast", "5.", false, 0, 0},
        ScanCase{"PointAlone", ".", false, 0, 0}, ScanCase{"Empty", "", false, 0, 0},
        ScanCase{"BlanksOnly", "  ", false, 0, 0}, ScanCase{"SignAlone", "-", false, 0, 0},
        ScanCase{"SecondPointEnds", "1.5.3", true, 1.5L, 3},
        ScanCase{"CommaEnds", "2,5", true, 2, 1}, ScanCase{"NegativeZero", "-0", true, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Exponent, ScanTable,
                         ::testing::Values(ScanCase{"FiveDigits", "1e12345", false, 0, 0},
                                           ScanCase{"FiveWithLeadingZeros", "1e00001", false, 0, 0},
                                           ScanCase{"NoDigits", "1e", false, 0, 0},
                                           ScanCase{"SignNoDigits", "1E-", false, 0, 0},
                                           ScanCase{"PlusNoDigits", "1e+", false, 0, 0},
                                           ScanCase{"Plus", "2E+2", true, 200, 4},
                                           ScanCase{"Minus", "25e-1", true, 25 * 0.1L, 5},
                                           ScanCase{"Underflow", "1e-9999", true, 0, 7},
                                           ScanCase{"Overflow", "1e9999", false, 0, 0},
                                           ScanCase{"JustOverTop", "1e4933", false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Delimiters, ScanTable,
                         ::testing::Values(ScanCase{"Bracket", "12)", true, 12, 2},
                                           ScanCase{"Blank", "12 ", true, 12, 2},
                                           ScanCase{"EndOfText", "12", true, 12, 2},
                                           ScanCase{"NulEndsText", "12\0abc"s, true, 12, 2},
                                           ScanCase{"Letters", "12abc", false, 0, 0},
                                           ScanCase{"Dollar", "12$", false, 0, 0},
                                           ScanCase{"Tab", "12\t", false, 0, 0},
                                           ScanCase{"Underscore", "12_", false, 0, 0},
                                           ScanCase{"Cr", "12\r", false, 0, 0},
                                           ScanCase{"FractionThenLetter", "1.5x", false, 0, 0},
                                           ScanCase{"ExponentThenLetter", "1e5x", false, 0, 0},
                                           ScanCase{"HighByte", "12\xC0", false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every one of the 31 delimiters ends a number; every other byte refuses it.
TEST(ScanNumber, DelimiterSetIsExactly31Characters) {
  const std::string members = " !\"#%&'()*+,-./:;<=>?@[\\]^`{|}~";
  ASSERT_EQ(members.size(), 31U);
  int accepted = 0;
  for (int ch = 1; ch < 256; ++ch) {
    if (ch >= '0' && ch <= '9') continue;  // a digit would continue the number
    if (ch == 'e' || ch == 'E') continue;  // starts an exponent
    if (ch == '.') continue;               // a fraction point (see SecondPointEnds)
    const std::string text = "7"s + static_cast<char>(ch);
    const char* end = nullptr;
    long double value = 0;
    const bool ok = ScanNumber(text.c_str(), end, value);
    const bool member = members.find(static_cast<char>(ch)) != std::string::npos;
    EXPECT_EQ(ok, member) << "byte " << ch;
    if (ok) ++accepted;
  }
  EXPECT_EQ(accepted, 30);  // all members but the point
}

TEST(ScanNumber, ScalingByRepeatedTenths) {
  const char* end = nullptr;
  long double value = 0;
  ASSERT_TRUE(ScanNumber("0.1", end, value));
  EXPECT_EQ(value, 0.1L);
  ASSERT_TRUE(ScanNumber("123.456", end, value));
  EXPECT_EQ(value, 123456.0L * 0.1L * 0.1L * 0.1L);
  const char* text = "1e1234";
  ASSERT_TRUE(ScanNumber(text, end, value));
  EXPECT_EQ(end, text + 6);
  long double big = 1;
  for (int i = 0; i < 1234; ++i) big *= 10.0L;
  EXPECT_EQ(value, big);
  ASSERT_TRUE(ScanNumber("3e-2", end, value));
  EXPECT_EQ(value, 3.0L * 0.1L * 0.1L);
}

TEST(ScanNumber, OverflowGivesZero) {
  const std::string longDigits(5000, '9');
  const std::string longFraction = "1." + longDigits;
  for (const std::string& text :
       {"1e9999"s, longDigits, longFraction, "0x" + std::string(4200, 'F'), "-1e9999"s}) {
    const char* end = nullptr;
    long double value = 1;
    EXPECT_FALSE(ScanNumber(text.c_str(), end, value)) << text.substr(0, 10);
    EXPECT_EQ(value, 0) << text.substr(0, 10);
    EXPECT_EQ(end, text.c_str());
  }
}

TEST(ScanNumber, ReadsWithinLongerText) {
  const std::string text = "x:= 0x2A+1.25*3";
  const char* end = nullptr;
  long double value = 0;
  ASSERT_TRUE(ScanNumber(text.c_str() + 3, end, value));
  EXPECT_EQ(value, 42);
  EXPECT_EQ(*end, '+');
  ASSERT_TRUE(ScanNumber(end + 1, end, value));
  EXPECT_EQ(value, 1.25L);
  EXPECT_EQ(*end, '*');
}

}  // namespace
}  // namespace tq4
