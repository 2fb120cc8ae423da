// Where the main window and its dialogs go on the screens: the main window's
// size, position and maximised state kept in the settings file ([Window]),
// a kept place that no longer lies on any screen moved onto the primary one,
// and dialogs opened over the main window. Places are in the window system's
// pixels as the front end reports them (its screens' work areas and its
// window's outer frame).
#pragma once

#include <optional>
#include <vector>

#include "ui/FormDesign.h"

namespace tq4 {

// The main window's place: its outer frame when not maximised, and whether
// it is maximised.
struct TWindowPlace {
  TPlace Normal;
  bool Maximised = false;
  friend bool operator==(const TWindowPlace&, const TWindowPlace&) = default;
};

// The smallest part of a window's frame, each way, that must lie on a screen
// for the window to count as on it (enough to take hold of its title bar).
inline constexpr int kOnScreenMin = 40;

// Where a window kept at `kept` goes on `screens` (work areas, primary first):
// where it was, when at least kOnScreenMin pixels of its top edge's width and
// height lie on one screen; else on the primary screen, at the same size
// (shrunk to the screen where larger) in the middle. No screens: as kept.
TPlace PlaceOnScreens(const TPlace& kept, const std::vector<TPlace>& screens);

// Where a window placed at `designed` (no place kept) goes: where it is, when
// it lies wholly on one screen; else in the middle of the primary screen,
// shrunk where larger. No screens: as designed.
TPlace FitOnScreens(const TPlace& designed, const std::vector<TPlace>& screens);

// A dialog of `width` x `height` over the window at `owner`: centred on it,
// then moved (and shrunk where larger) into the work area of the screen that
// holds most of the owner (the primary one when none does).
TPlace DialogPlaceOver(const TPlace& owner, int width, int height,
                       const std::vector<TPlace>& screens);

// The place kept in the settings (AppConfig), or none when the file keeps
// none or a size below the window's least.
std::optional<TWindowPlace> KeptWindowPlace();
// Puts `place` into AppConfig (the caller saves the settings).
void KeepWindowPlace(const TWindowPlace& place);

}  // namespace tq4
