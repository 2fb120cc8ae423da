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

// Moves `window` so that it lies centred over its owner (the main window),
// then into the work area of its monitor; without an owner, only the latter.
void PlaceOverOwner(HWND window);

// Gives `window` the program's icon, in the caption and the task switcher.
void SetProgramIcon(HWND window);

// The forms' font, with a character height of 11 pixels at 96 dpi (the
// templates' 8 points) scaled to `dpi`, in the face of the system's dialogs
// (Segoe UI on current Windows) where it has Cyrillic letters: the forms'
// captions are Russian, and a face in the character set of the system's
// code page (1252 on an English Windows) draws them as bars. See
// Screen.cpp for the faces tried. The caller deletes it.
HFONT MakeFormFont(int dpi);

// Gives every control of `dialog` the forms' font at the dialog's dpi (a
// dialog template's font is made for the system's code page). The font
// lives until ReleaseFormFont, which the dialog calls when it is destroyed.
void ApplyFormFont(HWND dialog);
void ReleaseFormFont(HWND dialog);

// The height the text of the static `control` takes, wrapped at the
// control's width in its font.
int WrappedTextHeight(HWND control);

// Makes every static text of `dialog` tall enough for its text wrapped at
// its width (an empty one for a line): a dialog template's heights are made
// for the template's font, and a taller form font cuts the descenders.
void FitLabelHeights(HWND dialog);

// Makes the static text `control` of `dialog` tall enough for its wrapped
// text, and the dialog tall enough to keep `margin` pixels below it;
// returns the pixels the dialog grew (0 when it had the room).
int FitStaticText(HWND dialog, HWND control, int margin);

// The pixels by which the one-line text of `label` is wider than the label
// (0 when it fits).
int LabelOverflow(HWND label);

// `window`'s rectangle in its parent's client coordinates.
RECT PlaceInParent(HWND window);

// Moves `control` right by `dx` pixels.
void MoveRight(HWND control, int dx);

// The pixels by which the text of the button `button` is wider than the
// room the button leaves it (0 when it fits): a group box's caption between
// the frame's corners, a radio button's or check box's text beside its box,
// a push button's text inside its edges.
int ButtonTextOverflow(HWND button);

// Makes `window` (a control, or a dialog's outer size) wider by `dx` pixels.
void Widen(HWND window, int dx);

}  // namespace tq4::win32
