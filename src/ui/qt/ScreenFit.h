// Keeps a window on its screen's available area (the screen less panels and
// docks): a form placed for a large screen, or grown by a scale factor, is
// moved, and if need be shrunk, so that the whole of it, frame included, can
// be seen and reached.
#pragma once

#include <vector>

#include "ui/FormDesign.h"

class QWidget;

namespace tq4::qt {

// The work areas of the screens, the primary one first.
std::vector<TPlace> ScreenAreas();

// Moves the top-level `dialog` over the program's main window (centred on
// it, on that window's screen; DialogPlaceOver), then KeepOnScreen. Without
// a main window in sight, only KeepOnScreen.
void PlaceOverMainWindow(QWidget* dialog);

// Moves the top-level `window` inside QScreen::availableGeometry of the
// screen it is on; shrinks it first where it is larger than that area.
void KeepOnScreen(QWidget* window);

}  // namespace tq4::qt
