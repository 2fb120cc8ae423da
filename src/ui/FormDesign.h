// The forms as they were drawn: window sizes and places, where each control
// of the main window sits, the status panels' widths, the texts the controls
// hold before start-up changes them, and every colour the windows show. Both
// front ends read their look from here, so a number is changed in one place.
// Sizes are pixels at 96 dots per inch; a front end scales them for its
// screen. Captions of controls stay in each front end's resources (.ui,
// .rc), which their own tools read.
#pragma once

#include <array>
#include <cstdint>

namespace tq4 {

// A colour as red, green and blue. Each front end turns it into its
// toolkit's colour type.
struct TColour {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
  friend bool operator==(const TColour&, const TColour&) = default;
};

// The lamps: gray while the port is not active, the bright colour for three
// ticks after traffic, the dark one while the port is active and idle.
inline constexpr TColour kLampOff{128, 128, 128};  // gray
inline constexpr TColour kTxActive{255, 0, 0};     // red
inline constexpr TColour kTxIdle{128, 0, 0};       // maroon
inline constexpr TColour kRxActive{0, 255, 0};     // lime
inline constexpr TColour kRxIdle{0, 128, 0};       // green
// The interval edit's text: black, maroon while the text does not evaluate.
inline constexpr TColour kIntervalOk{0, 0, 0};
inline constexpr TColour kIntervalError{128, 0, 0};
// The report pane: silver text on black.
inline constexpr TColour kReportText{192, 192, 192};
inline constexpr TColour kReportBackground{0, 0, 0};
// The address dialog: the old address (label and edit) in gray, the warning
// in maroon.
inline constexpr TColour kOldAddrText{128, 128, 128};
inline constexpr TColour kWarningText{128, 0, 0};

// A rectangle: left and top within the parent, width and height.
struct TPlace {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  friend bool operator==(const TPlace&, const TPlace&) = default;
};

// The main window: client area 646 x 335 below the menu bar, at 427, 149 on
// the screen until the settings keep a place of its own. The report pane
// fills what the bottom bar (40 high) and the status bar leave. The width
// shows the whole bottom bar, log controls included, and more than the
// report's widest line (kReportColumns characters of the report font); a
// front end whose report font is wider widens the window to
// MainClientWidthFor.
inline constexpr int kMainLeft = 427;
inline constexpr int kMainTop = 149;
inline constexpr int kMainClientWidth = 646;
inline constexpr int kMainClientHeight = 335;
inline constexpr int kBottomBarHeight = 40;
// The report's widest line: the 16 status cells and their two gaps.
inline constexpr int kReportColumns = 52;
// The client width that shows `reportLineWidth` (the pixels of
// kReportColumns characters in the report pane, its frame and margins
// included) whole: kMainClientWidth or more.
constexpr int MainClientWidthFor(int reportLineWidth) {
  return reportLineWidth > kMainClientWidth ? reportLineWidth : kMainClientWidth;
}
// Status panels 0 (the port and adapter in use, wide enough for
// "ttyUSB0 115200, 255, open" whole) and 1; panel 2 takes the rest of the bar.
inline constexpr std::array<int, 2> kStatusPanelWidths = {200, 80};

// A control of the bottom bar and where it sits in its parent panel; `Name`
// is the control's object name (the Qt form's, and the one this table gives
// the Win32 control).
struct TControlPlace {
  const char* Name;
  TPlace Place;
};
inline constexpr std::array<TControlPlace, 14> kBottomBarPlaces = {{
    {"Panel2", {32, 4, 120, 33}},
    {"BitBtn1", {5, 4, 60, 25}},
    {"chbAutoRq", {72, 8, 45, 17}},
    {"Panel9", {2, 26, 28, 10}},
    {"PanelTX", {3, 2, 10, 6}},
    {"PanelRX", {15, 2, 10, 6}},
    {"Panel11", {154, 4, 150, 33}},
    {"Label3", {4, 4, 58, 12}},
    {"Label5", {4, 16, 58, 13}},
    {"EditRQInterval", {64, 4, 81, 21}},
    {"Panel10", {306, 4, 337, 33}},
    {"Label1", {4, 6, 38, 13}},
    {"EditLogFileName", {44, 4, 205, 21}},
    {"chbLogFile", {258, 6, 76, 17}},
}};
// Whether two control names are the same.
constexpr bool SameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}
// The place of control `name` in kBottomBarPlaces; a zero place for a name
// the table does not hold.
constexpr TPlace BottomBarPlace(const char* name) {
  for (const TControlPlace& c : kBottomBarPlaces) {
    if (SameName(c.Name, name)) return c.Place;
  }
  return {};
}
// The place of bottom bar control `name` when the bar is `barWidth` wide
// (kMainClientWidth as designed): the log panel stretches to the bar's right
// edge, its file name edit grows with it and "Enable Log" stays at its right
// end; narrower than designed, everything keeps its designed place.
constexpr TPlace BottomBarPlaceFor(const char* name, int barWidth) {
  TPlace place = BottomBarPlace(name);
  const int grow = barWidth - kMainClientWidth;
  if (grow <= 0) return place;
  if (SameName(name, "Panel10") || SameName(name, "EditLogFileName")) place.Width += grow;
  if (SameName(name, "chbLogFile")) place.Left += grow;
  return place;
}

// The texts the two edits hold until start-up sets them from the settings.
// Start-up runs an edit's change handler only when the stored text differs
// from this one, so they are part of what the window does.
inline constexpr const char* kIntervalDesignText = "2.0";
inline constexpr const char* kLogFileDesignText = "C:\\AdcData.log";

// The COM port dialog: client area 262 x 193 at 196, 347 (until it opens
// over the main window); the port name and baud rate it shows before its
// first run. Two labelled rows at the top hold the port name box (wide
// enough for /dev/ttyUSB0 and more) and the baud rate box; the radio groups,
// the handshake boxes, Close Port and the OK/Cancel bar sit below them, the
// form's places moved down by kPortSettingRows.
inline constexpr TPlace kPortSettingPlace{196, 347, 262, 193};
inline constexpr int kPortSettingRows = 56;
inline constexpr TPlace kPortNameLabelPlace{8, 10, 62, 13};
inline constexpr TPlace kPortNameBoxPlace{72, 6, 182, 21};
inline constexpr TPlace kBaudLabelPlace{8, 34, 62, 13};
inline constexpr TPlace kBaudBoxPlace{72, 30, 80, 21};
inline constexpr const char* kPortNameDesignText = "COM1";
inline constexpr const char* kBaudDesignText = "19200";

// The address dialog: outer size 208 x 161 at 637, 110.
inline constexpr TPlace kSetAddrPlace{637, 110, 208, 161};

}  // namespace tq4
