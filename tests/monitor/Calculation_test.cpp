// The calculated channels: the variables and name rules, the failures told
// once each with the evaluator's message and position, and the ChannelN keys.
#include "read/Calculation.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/IniFile.h"

namespace tq4 {
namespace {

const std::array<std::uint32_t, 8> kRaw = {65535, 2, 3, 4, 5, 6, 7, 4294967295U};
const std::array<std::uint64_t, 8> kTotals = {10, 20, 30, 40, 50, 60, 70, 0x1FFFFFFFFULL};

TEST(Calculation, VariablesFollowTheWindowsNameRules) {
  struct Case {
    const char* expression;
    bool withTotals;
    std::optional<double> value;
    std::uint8_t reads;  // the raw counters read, bit k for Xk+1
  };
  const Case cases[] = {
      {"(X1 * 5000) /0xFFFF", true, 5000, 0x01},
      {"x2 + X8", true, 2 + 4294967295.0, 0x82},  // words are read upper-cased
      {"[X3] * 2", true, 6, 0x04},                // an extended name as written
      {"[x3] * 2", true, std::nullopt, 0},        // ... so not lower-cased
      {"T8 - X8", true, 4294967296.0, 0x80},      // totals past 2^32
      {"T1", false, std::nullopt, 0},             // no totals outside the monitor
      {"X9", true, std::nullopt, 0},
      {"X0 + 1", true, std::nullopt, 0},
      {"X1 / (X2 - 2)", true, std::nullopt, 0x03},  // division by zero
      {"", true, std::nullopt, 0},                  // no channel
      {"   ", true, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    Calculator calc({c.expression, "", "", "", ""}, c.withTotals);
    std::vector<std::string> told;
    calc.OnError = [&](const std::string& text) { told.push_back(text); };
    const ChannelValues v = calc.Evaluate(kRaw, kTotals);
    EXPECT_EQ(v[0], c.value) << c.expression;
    EXPECT_EQ(calc.Reads(0), c.reads) << c.expression;
    for (std::size_t k = 1; k < kChannelCount; ++k) {
      EXPECT_FALSE(v[k]) << "an empty expression gives no value";
    }
    const bool blank = std::string(c.expression).find_first_not_of(' ') == std::string::npos;
    EXPECT_EQ(calc.Defined(0), !blank) << c.expression;
    EXPECT_EQ(told.size(), (c.value || blank) ? 0U : 1U) << c.expression;
  }
}

TEST(Calculation, AFailureIsToldOnceWithTheEvaluatorsMessageAndPosition) {
  Calculator calc({"X1 + X9", "X1 / (X2 - 2)", "X2 * 2", "(X1", ""}, true);
  std::vector<std::string> told;
  calc.OnError = [&](const std::string& text) { told.push_back(text); };
  for (int i = 0; i < 5; ++i) {
    const ChannelValues v = calc.Evaluate(kRaw, kTotals);
    EXPECT_FALSE(v[0]);
    EXPECT_FALSE(v[1]);
    EXPECT_EQ(v[2], 4);
    EXPECT_FALSE(v[3]);
  }
  ASSERT_EQ(told.size(), 3U);
  // The evaluator's own messages, in UTF-8, and where it stopped.
  EXPECT_EQ(told[0],
            "[Calculation] Expr1 \"X1 + X9\": at position 7: "
            "\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB5\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xBD\xD0\xB0\xD1\x8F "
            "\"X9\" \xD0\xBD\xD0\xB5 \xD1\x81\xD1\x83\xD1\x89\xD0\xB5\xD1\x81\xD1\x82\xD1\x83\xD0"
            "\xB5\xD1\x82.");
  EXPECT_NE(told[1].find("Expr2 \"X1 / (X2 - 2)\": at position"), std::string::npos) << told[1];
  EXPECT_NE(told[2].find("Expr4 \"(X1\""), std::string::npos) << told[2];
  // The same expression failing another way later is told too, once.
  const std::array<std::uint32_t, 8> other = {1, 3, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(calc.Evaluate(other, kTotals)[1]);  // X2 - 2 is 1 now
  calc.Evaluate(kRaw, kTotals);
  EXPECT_EQ(told.size(), 3U) << "a failure seen before is not told again";
}

TEST(Calculation, ChannelKeys) {
  struct Case {
    const char* text;
    bool ok;
    ChannelInfo info;
  };
  const Case cases[] = {
      {"Energy;kWh;energy;total_increasing", true, {"Energy", "kWh", "energy", "total_increasing"}},
      {" Flow ; m\xC2\xB3/h ", true, {"Flow", "m\xC2\xB3/h", "", ""}},
      {"Pulses;;;measurement", true, {"Pulses", "", "", "measurement"}},
      {"Water;m3;water;total;", true, {"Water", "m3", "water", "total"}},
      {";kWh", false, {}},
      {"A;b;Energy", false, {}},  // device_class is lower-case
      {"A;b;energy;increasing", false, {}},
      {"A;b;c;total;extra", false, {}},
      {"A\tB", false, {}},
  };
  for (const Case& c : cases) {
    ChannelInfo info;
    std::string error;
    EXPECT_EQ(ParseChannelInfo(c.text, info, error), c.ok) << c.text << ": " << error;
    if (c.ok) {
      EXPECT_EQ(info, c.info) << c.text;
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  ChannelInfos infos;
  std::string error;
  ASSERT_TRUE(ReadChannelInfos(IniFile("[Monitor]\nChannel2=Energy;kWh;energy;total_increasing\n"),
                               infos, error))
      << error;
  EXPECT_EQ(infos[0].name, "Channel 1");
  EXPECT_EQ(infos[1], (ChannelInfo{"Energy", "kWh", "energy", "total_increasing"}));
  EXPECT_FALSE(ReadChannelInfos(IniFile("[Monitor]\nChannel5=x;y;z;w\n"), infos, error));
  EXPECT_NE(error.find("[Monitor] Channel5"), std::string::npos) << error;
  // The evaluator's 15 significant digits.
  for (const auto& [value, text] : {std::pair{76.29373, "76.29373"},
                                    {0.1 + 0.2, "0.3"},
                                    {327683550.4692149, "327683550.469215"},
                                    {-0.5, "-0.5"},
                                    {1e21, "1E21"},
                                    {1.5e-7, "1.5E-7"},
                                    {0.0, "0"}}) {
    EXPECT_EQ(FormatChannelValue(value), text) << value;
  }
}

}  // namespace
}  // namespace tq4
