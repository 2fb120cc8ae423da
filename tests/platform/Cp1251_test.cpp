// Code page 1251 <-> UTF-8: the texts the window shows and hands to the
// evaluator must survive the trip both ways.
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <string>

namespace tq4 {
namespace {

using namespace std::string_literals;

TEST(Cp1251, KnownTextsConvertBothWays) {
  struct Case {
    std::string cp1251;
    std::string utf8;
  };
  const Case cases[] = {
      {"", ""},
      {"2.0 \x00X1"s, "2.0 \x00X1"s},                    // ASCII and a zero byte
      {"\xC8\xED\xF2\xE5\xF0\xE2\xE0\xEB", "Интервал"},  // letters of both cases
      {"\xA8\xB8\xB9", "Ёё№"},                           // outside the alphabet block
      {"\x88\x96\x97\xAB\xBB\xA0", "€–—«»\u00A0"},       // punctuation and the euro
      {"\xA5\xB4\xAA\xBA\xAF\xBF\xB2\xB3", "ҐґЄєЇїІі"},  // Ukrainian letters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1251ToUtf8(c.cp1251), c.utf8) << c.utf8;
    EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251) << c.utf8;
  }
}

TEST(Cp1251, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
}

TEST(Cp1251, UnrepresentableAndMalformedInputBecomesQuestionMarks) {
  struct Case {
    std::string utf8;
    std::string cp1251;
  };
  const Case cases[] = {
      {"a中b", "a?b"},                // no such letter in the code page
      {"x\xF0\x9F\x98\x80y", "x?y"},  // four-byte sequence, outside the code page
      {"\xC0\xAF", "??"},             // overlong form of '/'
      {"\xD0", "?"},                  // truncated sequence at the end
      {"\xD0"
       "A",
       "?A"},                   // lead byte without its continuation
      {"\x80", "?"},            // stray continuation byte
      {"\xED\xA0\x80", "???"},  // encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251) << c.utf8;
}

TEST(Cp1251, SettingsTextIsUtf8WhenItIsAndCodePage1251Otherwise) {
  struct Case {
    std::string text;
    bool utf8;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"Порт", true, "Порт"},
      {"\xCF\xEE\xF0\xF2", false, "Порт"},      // code page 1251
      {"ha\xFF", false, "haя"},                 // a byte no UTF-8 text has
      {"\xC0\xAF", false, "\xD0\x90\xD0\x87"},  // overlong '/': not UTF-8
      {"\xED\xA0\x80", false, "н\xC2\xA0Ђ"},    // a surrogate: not UTF-8
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsUtf8(c.text), c.utf8) << c.text;
    EXPECT_EQ(SettingsUtf8(c.text), c.shown) << c.text;
    EXPECT_TRUE(IsUtf8(SettingsUtf8(c.text))) << c.text;
  }
}

}  // namespace
}  // namespace tq4
