// Where the Win32 windows go on the screen, and the font of their forms.
#pragma once

#include <windows.h>

namespace tq4::win32 {

// The dots per inch of `window`'s monitor (the system's when the system
// knows no per-window value).
int WindowDpi(HWND window);

// Moves `window` so that it lies in the work area of its nearest monitor,
// shrinking it first when it is larger: at 144 dpi the forms' places put the
// main window partly off a 1024 x 768 screen.
void KeepOnWorkArea(HWND window);

// The forms' font, with a character height of 11 pixels at 96 dpi scaled to
// `dpi`, in a face that has Cyrillic letters: the forms' captions are
// Russian, and MS Sans Serif in the character set of the system's code page
// (1252 on an English Windows) draws them as bars. See Screen.cpp for the
// faces tried. The caller deletes it.
HFONT MakeFormFont(int dpi);

// Gives every control of `dialog` the forms' font at the dialog's dpi (a
// dialog template's font is made for the system's code page). The font
// lives until ReleaseFormFont, which the dialog calls when it is destroyed.
void ApplyFormFont(HWND dialog);
void ReleaseFormFont(HWND dialog);

// Makes the static text `control` of `dialog` tall enough for its wrapped
// text, growing the dialog by as much; returns the pixels added (0 when the
// text fits).
int FitStaticText(HWND dialog, HWND control);

// The pixels by which the one-line text of `label` is wider than the label
// (0 when it fits).
int LabelOverflow(HWND label);

// Moves `control` of `dialog` right by `dx` pixels.
void MoveRight(HWND dialog, HWND control, int dx);

}  // namespace tq4::win32
