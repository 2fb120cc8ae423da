// Colours the window layer asks its views to show, as red, green and blue.
// Each front end turns them into its toolkit's colour type.
#pragma once

#include <cstdint>

namespace tq4 {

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

}  // namespace tq4
