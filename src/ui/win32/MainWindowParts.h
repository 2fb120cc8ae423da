// What the main window's Win32 view files share: the panel's look, the
// window's own messages and timer, and the small helpers for texts and
// tooltips. MainWindowView.cpp handles the window's messages,
// MainWindowControls.cpp creates and places the controls, MainWindowShow.cpp
// shows what the MainWindow says.
#pragma once

#include <windows.h>

#include <string>

namespace tq4::win32 {

constexpr UINT kRxLampMessage = WM_APP + 1;
constexpr UINT_PTR kTimer1 = 1;

// A panel: a bevelled box (DrawEdge flags) with an optional fill colour, which
// hands its children's notifications up to the main window.
struct PanelLook {
  UINT Edge = 0;
  bool Filled = false;
  COLORREF Fill = 0;
};

// Registers the panels' window class (once).
void RegisterPanelClass(HINSTANCE instance);

// The string resource `id`.
std::wstring LoadText(UINT id);

// Shows `text` as the tooltip's text, or switches the tooltip off when it is
// empty. `text` must live as long as the tooltip shows it.
void SetTip(HWND tip, HWND owner, HWND tool, UINT_PTR id, const std::wstring& text);

}  // namespace tq4::win32
