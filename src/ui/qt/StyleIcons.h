// The style's standard icons (the menu bar's overflow arrow, the dialog
// buttons' glyphs), decoded when first drawn rather than when a widget is
// made: decoding them goes through the image reader, which loads every image
// format plug-in, and at start-up most of them are never drawn.
#pragma once

#include <QString>

namespace tq4::qt {

// Puts the application's style behind a proxy that hands out such icons.
// Looks and behaviour are the style's own. Call once the QApplication exists;
// a second call does nothing.
void DeferStyleIcons();

// The name of the application's style (the proxy's own style where it is in
// place), as QStyleFactory knows it.
QString ApplicationStyleName();

}  // namespace tq4::qt
