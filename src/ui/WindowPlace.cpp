// Where the windows go on the screens. See WindowPlace.h.
#include "ui/WindowPlace.h"

#include <algorithm>

#include "app/rcfile.h"

namespace tq4 {

namespace {

// The area `a` and `b` have in common (width or height 0 when none).
TPlace Overlap(const TPlace& a, const TPlace& b) {
  const int left = std::max(a.Left, b.Left);
  const int top = std::max(a.Top, b.Top);
  const int right = std::min(a.Left + a.Width, b.Left + b.Width);
  const int bottom = std::min(a.Top + a.Height, b.Top + b.Height);
  return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

// `place` moved, and shrunk where larger, into `area`.
TPlace Inside(TPlace place, const TPlace& area) {
  place.Width = std::min(place.Width, area.Width);
  place.Height = std::min(place.Height, area.Height);
  place.Left = std::clamp(place.Left, area.Left, area.Left + area.Width - place.Width);
  place.Top = std::clamp(place.Top, area.Top, area.Top + area.Height - place.Height);
  return place;
}

}  // namespace

TPlace PlaceOnScreens(const TPlace& kept, const std::vector<TPlace>& screens) {
  if (screens.empty()) return kept;
  // The title bar: the top of the frame, as high as kOnScreenMin.
  const TPlace title{kept.Left, kept.Top, kept.Width, std::min(kept.Height, kOnScreenMin)};
  for (const TPlace& screen : screens) {
    const TPlace seen = Overlap(title, screen);
    if (seen.Width >= std::min(kOnScreenMin, kept.Width) &&
        seen.Height >= std::min(kOnScreenMin, kept.Height)) {
      return kept;
    }
  }
  const TPlace& primary = screens.front();
  TPlace place = kept;
  place.Left = primary.Left + (primary.Width - kept.Width) / 2;
  place.Top = primary.Top + (primary.Height - kept.Height) / 2;
  return Inside(place, primary);
}

TPlace FitOnScreens(const TPlace& designed, const std::vector<TPlace>& screens) {
  if (screens.empty()) return designed;
  for (const TPlace& screen : screens) {
    if (Overlap(designed, screen) == designed) return designed;
  }
  const TPlace& primary = screens.front();
  TPlace place = designed;
  place.Left = primary.Left + (primary.Width - designed.Width) / 2;
  place.Top = primary.Top + (primary.Height - designed.Height) / 2;
  return Inside(place, primary);
}

TPlace DialogPlaceOver(const TPlace& owner, int width, int height,
                       const std::vector<TPlace>& screens) {
  TPlace place{owner.Left + (owner.Width - width) / 2, owner.Top + (owner.Height - height) / 2,
               width, height};
  if (screens.empty()) return place;
  const TPlace* best = &screens.front();
  int most = 0;
  for (const TPlace& screen : screens) {
    const TPlace seen = Overlap(owner, screen);
    if (seen.Width * seen.Height > most) {
      most = seen.Width * seen.Height;
      best = &screen;
    }
  }
  return Inside(place, *best);
}

std::optional<TWindowPlace> KeptWindowPlace() {
  if (!AppConfig.Window) return std::nullopt;
  const TAppConfig::TWindowKeys& w = *AppConfig.Window;
  if (w.Width < kOnScreenMin || w.Height < kOnScreenMin) return std::nullopt;
  return TWindowPlace{{w.Left, w.Top, w.Width, w.Height}, w.Maximized};
}

void KeepWindowPlace(const TWindowPlace& place) {
  AppConfig.Window =
      TAppConfig::TWindowKeys{place.Normal.Left, place.Normal.Top, place.Normal.Width,
                              place.Normal.Height, place.Maximised};
}

}  // namespace tq4
