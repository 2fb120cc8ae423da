// The settings file: the fresh file, how each stored text loads and is written
// back, the file's other lines surviving saves, and failed saves.
#include "app/rcfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "TestFiles.h"
#include "app/IniFile.h"
#include "expr/GetExpr.h"

namespace tq4 {
namespace {

namespace fs = std::filesystem;

// Adds a parsed view of the file to the scratch directory fixture. SetUp there has already put
// AppConfig at its defaults and pointed SettingsPath into the scratch directory, so a test can go
// straight to Put, LoadSettings and SaveSettings without calling InitSettings.
class Settings : public testing_files::SettingsDir {
 protected:
  // The value of one key line in the file as it stands.
  std::string Stored(const std::string& section, const std::string& key) const {
    std::string v;
    // A non-fatal check, since GoogleTest's ASSERT macros only work in functions returning void;
    // an absent key is reported by name and the test goes on.
    EXPECT_TRUE(IniFile(Get()).Read(section, key, v)) << key;
    return v;
  }
};

// Compared byte for byte, so the order of sections and keys, the LF line ends and each default
// value are all part of what the test holds fixed.
const char* const kFreshFile =
    "[LINK]\n"
    "ComPort=COM1\n"
    "BaudRate=4800\n"
    "AdapterAddr=0xFF\n"
    "ComputerAddr=0xFE\n"
    "[Calculation]\n"
    "Expr1=(X1 * 5000) /0xFFFF\n"
    "Expr2=(X2 * 5000) /0xFFFF\n"
    "Expr3=(X3 * 5000) /0xFFFF\n"
    "Expr4=(X4 * 5000) /0xFFFF\n"
    "Expr5=(X5 * 5000) /0xFFFF\n"
    "[LOG]\n"
    "LogFile=e:\\tq9_Data.log\n"
    "EnableLog=0\n"
    "[Request]\n"
    "Interval=2\n";

TEST_F(Settings, InitCreatesFreshFileBesideExecutable) {
  // No such program file exists, and its name differs from that of the settings file: only the
  // folder part of the path decides where the settings go.
  InitSettings(dir_ + "/tq4_cfg_lite");
  EXPECT_EQ(SettingsPath, dir_ + "/tq4_cfg.ini");
  EXPECT_EQ(Get(), kFreshFile);
  EXPECT_EQ(AppConfig, TAppConfig{});
}

TEST_F(Settings, InitCompletesPartialFileAndKeepsItsLines) {
  // The input differs from a fresh file in letter case, spacing, CRLF line ends, an unknown key
  // and an unknown section.
  Put("; my settings\r\n[link]\r\ncomport = COM3\r\nOther=x\r\n\r\n[Mine]\r\nk=v\r\n");
  InitSettings(dir_ + "/prog");
  EXPECT_EQ(AppConfig.ComPort, "COM3");
  // The line found as "comport = COM3" keeps its spelling and the space before "=", while the
  // value is rewritten trimmed. Missing LINK keys go in after the section's last key, before the
  // blank line; missing sections go to the end. Added lines take the file's CRLF.
  EXPECT_EQ(Get(),
            "; my settings\r\n[link]\r\ncomport =COM3\r\nOther=x\r\nBaudRate=4800\r\n"
            "AdapterAddr=0xFF\r\nComputerAddr=0xFE\r\n\r\n[Mine]\r\nk=v\r\n"
            "[Calculation]\r\nExpr1=(X1 * 5000) /0xFFFF\r\nExpr2=(X2 * 5000) /0xFFFF\r\n"
            "Expr3=(X3 * 5000) /0xFFFF\r\nExpr4=(X4 * 5000) /0xFFFF\r\n"
            "Expr5=(X5 * 5000) /0xFFFF\r\n[LOG]\r\nLogFile=e:\\tq9_Data.log\r\nEnableLog=0\r\n"
            "[Request]\r\nInterval=2\r\n");
  // A second save changes nothing.
  const std::string once = Get();
  SaveSettings();
  EXPECT_EQ(Get(), once);
}

// One stored key line; what it loads as, and how the save writes it back.
struct LoadCase {
  // Also becomes the last part of the test's name, so it must be unique and made of letters,
  // digits or underscores.
  const char* name;
  std::string section, line;  // e.g. "LINK", "AdapterAddr=0x1FF"
  // Looked up after the save; its letter case may differ from that in `line`, as in
  // ComPortOtherCase.
  std::string key;
  std::string written;  // the key's value in the file after the save
};

// The case's name, so that the test list (and ctest's test names) do not
// carry the bytes of the case, addresses included, which change every build.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadTable : public Settings, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTable, LoadsAndWritesBack) {
  const LoadCase& c = GetParam();
  // The file holds this one line only, so a value that can't be read shows up as the default SetUp
  // gave the field.
  Put("[" + c.section + "]\n" + c.line + "\n");
  LoadSettings();
  SaveSettings();
  EXPECT_EQ(Stored(c.section, c.key), c.written);
}

// Addresses round to the nearest whole number, halves to the even one (2.5 gives 2, 3.5 gives 4),
// and keep the low byte: 2147483646 is 0x7FFFFFFE, so 0xFE. Beyond the signed 32-bit range the
// default returns. Baud rates must be whole; hex may fill 32 bits, so 0xFFFFFFFF is -1, but one
// digit more gives 4800. A comma ends the number in addresses, so "2,5" is 2. Intervals lose their
// sign and are written with 15 significant digits.
INSTANTIATE_TEST_SUITE_P(
    Values, LoadTable,
    ::testing::Values(
        LoadCase{"AddrWide", "LINK", "AdapterAddr=0x1FF", "AdapterAddr", "0xFF"},
        LoadCase{"AddrDecimal", "LINK", "AdapterAddr=12", "AdapterAddr", "0x0C"},
        LoadCase{"AddrFraction", "LINK", "AdapterAddr=2.5", "AdapterAddr", "0x02"},
        LoadCase{"AddrHalfUp", "LINK", "AdapterAddr=3.5", "AdapterAddr", "0x04"},
        LoadCase{"AddrBelowHalf", "LINK", "AdapterAddr=3.49", "AdapterAddr", "0x03"},
        LoadCase{"AddrNegative", "LINK", "AdapterAddr=-1", "AdapterAddr", "0xFF"},
        LoadCase{"AddrJunk", "LINK", "AdapterAddr=junk", "AdapterAddr", "0xFF"},
        LoadCase{"AddrSignAlone", "LINK", "AdapterAddr=-", "AdapterAddr", "0xFF"},
        LoadCase{"AddrHuge", "LINK", "AdapterAddr=1e20", "AdapterAddr", "0xFF"},
        LoadCase{"AddrTopOfRange", "LINK", "AdapterAddr=2147483646", "AdapterAddr", "0xFE"},
        LoadCase{"AddrBottomOfRange", "LINK", "AdapterAddr=-2147483648", "AdapterAddr", "0x00"},
        LoadCase{"AddrJustOutOfRange", "LINK", "AdapterAddr=2147483648", "AdapterAddr", "0xFF"},
        LoadCase{"AddrComma", "LINK", "ComputerAddr=2,5", "ComputerAddr", "0x02"},
        LoadCase{"AddrLetters", "LINK", "ComputerAddr=2abc", "ComputerAddr", "0xFE"},
        LoadCase{"AddrLowerHex", "LINK", "ComputerAddr=0xab", "ComputerAddr", "0xAB"},
        LoadCase{"BaudHex", "LINK", "BaudRate=0x2580", "BaudRate", "9600"},
        LoadCase{"BaudSigned", "LINK", "BaudRate=+19200", "BaudRate", "19200"},
        LoadCase{"BaudNegative", "LINK", "BaudRate=-5", "BaudRate", "-5"},
        LoadCase{"BaudHexAllBits", "LINK", "BaudRate=0xFFFFFFFF", "BaudRate", "-1"},
        LoadCase{"BaudHexTooWide", "LINK", "BaudRate=0x100000000", "BaudRate", "4800"},
        LoadCase{"BaudPrefixOnly", "LINK", "BaudRate=0x", "BaudRate", "4800"},
        LoadCase{"BaudSignAlone", "LINK", "BaudRate=-", "BaudRate", "4800"},
        LoadCase{"BaudPlusAlone", "LINK", "BaudRate=+", "BaudRate", "4800"},
        LoadCase{"BaudFraction", "LINK", "BaudRate=9600.0", "BaudRate", "4800"},
        LoadCase{"BaudOutOfRange", "LINK", "BaudRate=2147483648", "BaudRate", "4800"},
        LoadCase{"BaudLowest", "LINK", "BaudRate=-2147483648", "BaudRate", "-2147483648"},
        LoadCase{"ComPortEmpty", "LINK", "ComPort=", "ComPort", ""},
        LoadCase{"ComPortOtherCase", "LINK", "comport=COM3", "ComPort", "COM3"},
        LoadCase{"EnableLogOne", "LOG", "EnableLog=1", "EnableLog", "1"},
        LoadCase{"EnableLogHexOne", "LOG", "EnableLog=0x1", "EnableLog", "1"},
        LoadCase{"EnableLogTwo", "LOG", "EnableLog=2", "EnableLog", "0"},
        LoadCase{"EnableLogWord", "LOG", "EnableLog=true", "EnableLog", "0"},
        LoadCase{"IntervalNegative", "Request", "Interval=-3", "Interval", "3"},
        LoadCase{"IntervalJunk", "Request", "Interval=abc", "Interval", "2"},
        LoadCase{"IntervalSignAlone", "Request", "Interval=+", "Interval", "2"},
        LoadCase{"IntervalHex", "Request", "Interval=0x10", "Interval", "16"},
        LoadCase{"IntervalFraction", "Request", "Interval= 2.5 ", "Interval", "2.5"},
        LoadCase{"IntervalComma", "Request", "Interval=2,5", "Interval", "2"},
        LoadCase{"IntervalLong", "Request", "Interval=0.12345678901234567", "Interval",
                 "0.123456789012346"},
        LoadCase{"ExprKept", "Calculation", "Expr3=  sin(X3) ", "Expr3", "sin(X3)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Settings, EnableLogOneLoadsTrue) {
  Put("[LOG]\nEnableLog=1\n");
  LoadSettings();
  EXPECT_TRUE(AppConfig.EnableLog);
  // EnableLog is true from the first load, so this shows that an unreadable value sets false
  // instead of keeping the current one, unlike a missing key.
  Put("[LOG]\nEnableLog=true\n");
  LoadSettings();
  EXPECT_FALSE(AppConfig.EnableLog);
}

TEST_F(Settings, MissingKeysKeepCurrentValues) {
  // None of these values is a default, so a load that reset missing keys would be noticed.
  AppConfig.ComPort = "COM7";
  AppConfig.AdapterAddr = 0x12;
  AppConfig.Interval = 0.25L;
  AppConfig.LogFile = "log.txt";
  Put("[LINK]\nBaudRate=9600\n");
  LoadSettings();
  EXPECT_EQ(AppConfig.ComPort, "COM7");
  EXPECT_EQ(AppConfig.BaudRate, 9600);
  EXPECT_EQ(AppConfig.AdapterAddr, 0x12);
  EXPECT_EQ(AppConfig.Interval, 0.25L);
  EXPECT_EQ(AppConfig.LogFile, "log.txt");
  fs::remove(SettingsPath);
  LoadSettings();  // a missing file reads as all keys missing
  // 9600 comes from the earlier load; the default would be 4800.
  EXPECT_EQ(AppConfig.BaudRate, 9600);
}

TEST_F(Settings, SaveWritesEveryFieldAndLoadReadsItBack) {
  TAppConfig c;
  c.ComPort = "/dev/ttyUSB0";
  c.BaudRate = 115200;
  c.AdapterAddr = 0x05;
  c.ComputerAddr = 0xA0;
  c.Expr1 = "X1";
  // An empty expression must come back empty, not as the default formula.
  c.Expr5 = "";
  c.LogFile = "d:\\data log.txt";
  c.EnableLog = true;
  c.Interval = 2.5L;
  AppConfig = c;
  SaveSettings();
  // Without this reset the comparison below would pass even if nothing had been loaded.
  AppConfig = TAppConfig{};
  LoadSettings();
  EXPECT_EQ(AppConfig, c);
  EXPECT_EQ(Stored("LINK", "AdapterAddr"), "0x05");
  EXPECT_EQ(Stored("Request", "Interval"), "2.5");
}

// Values are rounded to 15 significant digits first, then the form is chosen: plain decimals from
// 0.00001 to below 1E15, an exponent outside that. So 999999999999999.5 rounds up to 1E15, and
// 0.0000099 becomes 9.9E-6. Negative zero loses its sign.
TEST(FormatInterval, GeneralDecimalForm) {
  const struct {
    // The cases with exponents of 4000 lie outside the range of double and need a wider long
    // double.
    long double value;
    const char* text;
  } cases[] = {
      {2, "2"},
      {2.5L, "2.5"},
      {0.25L, "0.25"},
      {0, "0"},
      {-0.0L, "0"},
      {-3.5L, "-3.5"},
      {0.1L, "0.1"},
      {1.0L / 3, "0.333333333333333"},
      {2.0L / 3, "0.666666666666667"},
      {123456789012345.0L, "123456789012345"},
      {999999999999999.0L, "999999999999999"},
      {999999999999999.5L, "1E15"},
      {1e15L, "1E15"},
      {1.5e20L, "1.5E20"},
      {1e20L, "1E20"},
      {0.00001L, "0.00001"},
      {0.000012345L, "0.000012345"},
      {0.0000099L, "9.9E-6"},
      {1e-300L, "1E-300"},
      {1e4000L, "1E4000"},
      {1.5e-4000L, "1.5E-4000"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatInterval(c.value), c.text);
}

TEST_F(Settings, IntervalSurvivesTheRoundTripThroughTheEdit) {
  // At start the stored Interval goes into the interval edit as "%3.1f ", the
  // edit's text is evaluated and saved again. A huge value must come back as
  // itself, not as "inf" (which would not evaluate and fall back to 2).
  const struct {
    long double stored;
    const char* edit;  // the edit's text; for huge values only its end
    const char* saved;
  } cases[] = {{2.0L, "2.0 ", "2"},      {2.46L, "2.5 ", "2.5"},
               {0.04L, "0.0 ", "0"},     {1e20L, "100000000000000000000.0 ", "1E20"},
               {1e400L, ".0 ", "1E400"}, {1e4000L, ".0 ", "1E4000"}};
  for (const auto& c : cases) {
    const std::string text = IntervalEditText(c.stored);
    // Up to 1e20 the decimal digits are exact and the whole text can be compared; for the huge
    // values only length and shape are checked.
    if (c.stored < 1e100L) {
      EXPECT_EQ(text, c.edit);
    } else {
      EXPECT_GT(text.size(), 400U);
      // The first character that is not a digit must be the point of ".0 ", which rules out "inf",
      // a sign or an exponent.
      EXPECT_EQ(text.find_first_not_of("0123456789"), text.size() - 3) << text.substr(0, 40);
      EXPECT_EQ(text.substr(text.size() - 3), c.edit);
    }
    TExpression expression;
    expression.SetExpression(text);
    expression.Calculate();
    ASSERT_EQ(expression.ErrorCode(), eeOk) << c.saved;
    // std::fabs has a long double overload; going through double would lose 1e400 and 1e4000.
    AppConfig.Interval = std::fabs(expression.Value());
    SaveSettings();
    EXPECT_EQ(Stored("Request", "Interval"), c.saved);
    AppConfig = TAppConfig{};
    LoadSettings();
    // Compared as text, because the file holds only 15 significant digits of the value.
    EXPECT_EQ(FormatInterval(AppConfig.Interval), c.saved);
  }
}

TEST_F(Settings, FailedSaveKeepsOldFileAndReportsPath) {
  InitSettings(dir_ + "/prog");
  const std::string old = Get();
  AppConfig.ComPort = "COM9";
  // The first bytes go out, then the disk is full.
  struct FullDisk : testing_files::ForwardingFiles {
    // Only this step fails; creating, closing and removing files still reach the real file system.
    bool WriteAll(os::FileHandle file, const char* data, std::size_t size) override {
      (void)real().WriteAll(file, data, std::min<std::size_t>(size, 10));
      return false;
    }
  } files;
  // Comes after InitSettings, which has to write the good file first. Being declared after
  // `files`, it is destroyed before it, so the file system in force never dangles.
  const testing_files::UseFiles use(files);
  try {
    SaveSettings();
    FAIL() << "no error raised";
  } catch (const SettingsError& e) {
    // The message names the settings file itself, whichever file the failed write went to.
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + SettingsPath);
  }
  // The ten bytes that did go out must not have reached the settings file.
  EXPECT_EQ(Get(), old);
  EXPECT_EQ(AppConfig.ComPort, "COM9");  // the changed field stays changed
}

TEST_F(Settings, InitRaisesWhenTheFileCannotBeWritten) {
  // A directory blocks the write even for root, whom read-only mode bits would not stop.
  fs::create_directory(dir_ + "/tq4_cfg.ini");  // a directory where the file should be
  EXPECT_THROW(InitSettings(dir_ + "/prog"), SettingsError);
  EXPECT_TRUE(fs::is_directory(dir_ + "/tq4_cfg.ini"));
}

}  // namespace
}  // namespace tq4
