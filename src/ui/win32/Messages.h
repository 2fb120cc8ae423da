// The message pump of the Win32 window, shared by the program's loop, the
// dialogs' runs and the device exchange's wait: each takes the waiting
// messages through the main window's accelerators and the dialogs' keyboard
// handling before it dispatches them.
#pragma once

#include <windows.h>

namespace tq4::win32 {

// The main window and its accelerator table: Alt+R, Alt+A and Alt+P act while
// the main window or one of its controls has the focus.
void SetMainAccelerators(HWND window, HACCEL accelerators);
// A non-modal dialog whose Tab, Enter and Escape keys the pump hands to it.
void AddDialog(HWND dialog);
void RemoveDialog(HWND dialog);

// Processes every message waiting. A WM_QUIT among them is remembered
// (QuitPosted) and ends no nested wait by itself.
void ProcessPendingMessages();
// Sleeps until a message comes (none waiting: returns at once), then
// processes what came. Returns at once once WM_QUIT was seen.
void WaitAndProcessMessages();
// Sleeps until a message comes, `event` is set, or `timeoutMs` passes, and
// processes what came. True when `event` was set.
bool WaitForMessagesOrEvent(HANDLE event, DWORD timeoutMs);

bool QuitPosted();
int QuitCode();

}  // namespace tq4::win32
