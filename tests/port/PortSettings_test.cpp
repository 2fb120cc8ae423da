// Line settings: defaults, the flag-word write rule, the two-bit fields and Assign.
#include <gtest/gtest.h>

#include <cstring>

#include "port/Port_new.h"

namespace tq4 {
namespace {

TEST(PortSettings, FreshObjectHoldsTheDefaultBlock) {
  TPortSettings s;
  EXPECT_EQ(s.PortName(), "COM1");
  EXPECT_EQ(s.BaudRate(), 19200);
  EXPECT_EQ(s.DataBits(), 8);
  EXPECT_EQ(s.StopBits(), TStopBits::One);
  EXPECT_EQ(s.Parity(), TParitys::None);
  EXPECT_EQ(s.DTRControl(), TDTRControl::DTR_ENABLE);
  EXPECT_EQ(s.RTSControl(), TRTSControl::RTS_DISABLE);
  EXPECT_FALSE(s.OutXCTSFlow() || s.OutXDSRFlow() || s.OutX() || s.InX() || s.DSRSensitivity() ||
               s.TXConfinueOnXOFF() || s.ErrorCharReplace() || s.DiscardNulls() ||
               s.AbortOnError() || s.EscapeRTS() || s.EscapeXON_XOFF());
  const TDcb& d = s.Dcb();
  EXPECT_EQ(d.DCBlength, 28U);
  EXPECT_EQ(d.Flags, 0x13U);
  EXPECT_EQ(d.XonLim, 0);
  EXPECT_EQ(d.XoffLim, 0);
  EXPECT_EQ(d.wReserved, 0);
  EXPECT_EQ(d.wReserved1, 0);
  for (char c : {d.XonChar, d.XoffChar, d.ErrorChar, d.EofChar, d.EvtChar}) {
    EXPECT_EQ(c, '\0');
  }
}

struct FlagCase {
  const char* name;
  void (TPortSettings::*set)(bool);
  bool (TPortSettings::*get)() const;
  std::uint32_t bit;
};

TEST(PortSettings, EachBooleanSetsAndClearsOnlyItsBit) {
  const FlagCase cases[] = {
      {"OutXCTSFlow", &TPortSettings::SetOutXCTSFlow, &TPortSettings::OutXCTSFlow, 1U << 2},
      {"OutXDSRFlow", &TPortSettings::SetOutXDSRFlow, &TPortSettings::OutXDSRFlow, 1U << 3},
      {"DSRSensitivity", &TPortSettings::SetDSRSensitivity, &TPortSettings::DSRSensitivity,
       1U << 6},
      {"TXConfinueOnXOFF", &TPortSettings::SetTXConfinueOnXOFF, &TPortSettings::TXConfinueOnXOFF,
       1U << 7},
      {"OutX", &TPortSettings::SetOutX, &TPortSettings::OutX, 1U << 8},
      {"InX", &TPortSettings::SetInX, &TPortSettings::InX, 1U << 9},
      {"ErrorCharReplace", &TPortSettings::SetErrorCharReplace, &TPortSettings::ErrorCharReplace,
       1U << 10},
      {"DiscardNulls", &TPortSettings::SetDiscardNulls, &TPortSettings::DiscardNulls, 1U << 11},
      {"AbortOnError", &TPortSettings::SetAbortOnError, &TPortSettings::AbortOnError, 1U << 14},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPortSettings s;
    (s.*c.set)(true);
    EXPECT_TRUE((s.*c.get)());
    EXPECT_EQ(s.Dcb().Flags, 0x13U | c.bit);
    (s.*c.set)(true);  // setting twice changes nothing
    EXPECT_EQ(s.Dcb().Flags, 0x13U | c.bit);
    (s.*c.set)(false);
    EXPECT_FALSE((s.*c.get)());
    EXPECT_EQ(s.Dcb().Flags, 0x13U);
  }
}

TEST(PortSettings, TwoBitFieldsReplaceOnlyTheirBits) {
  TPortSettings s;
  s.SetDTRControl(TDTRControl::DTR_HANDHSAKE);
  EXPECT_EQ(s.Dcb().Flags, 0x23U);  // bits 4-5 = 2, fBinary and fParity kept
  EXPECT_EQ(s.DTRControl(), TDTRControl::DTR_HANDHSAKE);
  s.SetDTRControl(TDTRControl::DTR_DISABLE);
  EXPECT_EQ(s.Dcb().Flags, 0x03U);
  s.SetRTSControl(TRTSControl::RTS_TOGGLE);
  EXPECT_EQ(s.Dcb().Flags, 0x3003U);
  EXPECT_EQ(s.RTSControl(), TRTSControl::RTS_TOGGLE);
  s.SetRTSControl(TRTSControl::RTS_HANDHSAKE);
  EXPECT_EQ(s.Dcb().Flags, 0x2003U);
  s.SetTXConfinueOnXOFF(true);
  EXPECT_EQ(s.Dcb().Flags, 0x2083U);
}

TEST(PortSettings, AssignCopiesBlockNameAndEscapeFlags) {
  TPortSettings src;
  src.SetPortName("/dev/ttyUSB3");
  src.SetBaudRate(57600);
  src.SetParity(TParitys::Even);
  src.SetRTSControl(TRTSControl::RTS_ENABLE);
  src.SetXoffChar('x');
  src.SetEscapeRTS(true);
  src.SetEscapeXON_XOFF(true);
  TPortSettings dst;
  dst.Assign(&src);
  EXPECT_EQ(dst.PortName(), "/dev/ttyUSB3");
  EXPECT_EQ(std::memcmp(&dst.Dcb(), &src.Dcb(), sizeof(TDcb)), 0);
  EXPECT_TRUE(dst.EscapeRTS());
  EXPECT_TRUE(dst.EscapeXON_XOFF());
}

TEST(PortSettings, AssignFromAnythingElseChangesNothing) {
  TPortSettings dst;
  dst.SetPortName("COM7");
  dst.SetEscapeRTS(true);
  TDcb before = dst.Dcb();
  TComponent other;
  dst.Assign(&other);
  dst.Assign(nullptr);
  EXPECT_EQ(dst.PortName(), "COM7");
  EXPECT_TRUE(dst.EscapeRTS());
  EXPECT_EQ(std::memcmp(&dst.Dcb(), &before, sizeof(TDcb)), 0);
}

}  // namespace
}  // namespace tq4
