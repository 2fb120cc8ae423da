// The message pump of the Win32 window. See Messages.h.
#include "ui/win32/Messages.h"

#include <algorithm>
#include <vector>

namespace tq4::win32 {

namespace {

HWND g_main = nullptr;
HACCEL g_accelerators = nullptr;
std::vector<HWND> g_dialogs;
bool g_quit = false;
int g_quitCode = 0;
// An accelerator was pressed with the Alt key that is still down.
// DefWindowProc takes an Alt pressed and released with no other key between
// as the key that opens the menu bar; the accelerator ate the key between, so
// the release would leave the window in menu mode, and a command that waits
// (a readout, the address dialog) would wait inside the menu's loop until the
// user pressed Escape. That release is not passed on.
bool g_altUsed = false;

bool ForMainWindow(const MSG& msg) {
  return g_main != nullptr && (msg.hwnd == g_main || IsChild(g_main, msg.hwnd));
}

}  // namespace

void SetMainAccelerators(HWND window, HACCEL accelerators) {
  g_main = window;
  g_accelerators = accelerators;
}

void AddDialog(HWND dialog) { g_dialogs.push_back(dialog); }

void RemoveDialog(HWND dialog) {
  g_dialogs.erase(std::remove(g_dialogs.begin(), g_dialogs.end(), dialog), g_dialogs.end());
}

void ProcessPendingMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      g_quit = true;
      g_quitCode = static_cast<int>(msg.wParam);
      continue;
    }
    if (msg.message == WM_SYSKEYDOWN && msg.wParam == VK_MENU && (msg.lParam & (1 << 30)) == 0) {
      g_altUsed = false;  // a new press of Alt
    }
    if (msg.message == WM_SYSKEYUP && msg.wParam == VK_MENU && g_altUsed) {
      g_altUsed = false;
      continue;
    }
    if (g_accelerators != nullptr && ForMainWindow(msg)) {
      // Marked before the command runs: it runs inside TranslateAccelerator,
      // and a command that waits takes the Alt release in its own wait.
      const bool altUsed = g_altUsed;
      if (msg.message == WM_SYSKEYDOWN) {
        g_altUsed = true;
        // DefWindowProc keeps its own note of an Alt pressed alone, which
        // the next key pressed with Alt clears. An accelerator eats that key,
        // and the next lone Alt was then taken for the end of this press:
        // Alt+R, then Alt, did not open the menu bar. DefWindowProc is shown
        // the key first; it does nothing else with it (Alt+F4 aside, which
        // is left to the window).
        if (msg.wParam != VK_MENU && msg.wParam != VK_F4) {
          DefWindowProcW(msg.hwnd, msg.message, msg.wParam, msg.lParam);
        }
      }
      if (TranslateAcceleratorW(g_main, g_accelerators, &msg)) continue;
      g_altUsed = altUsed;
    }
    const bool forDialog = std::any_of(g_dialogs.begin(), g_dialogs.end(), [&msg](HWND d) {
      return IsWindowVisible(d) && IsDialogMessageW(d, &msg);
    });
    if (forDialog) continue;
    // The main window's Tab, Shift+Tab, arrows and Space, as in a dialog; its
    // panels are control parents, so Tab reaches the controls on them.
    if (ForMainWindow(msg) && IsDialogMessageW(g_main, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void WaitAndProcessMessages() {
  if (g_quit) return;
  MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  ProcessPendingMessages();
}

bool WaitForMessagesOrEvent(HANDLE event, DWORD timeoutMs) {
  const DWORD r =
      MsgWaitForMultipleObjectsEx(1, &event, timeoutMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  ProcessPendingMessages();
  return r == WAIT_OBJECT_0;
}

bool QuitPosted() { return g_quit; }
int QuitCode() { return g_quitCode; }

}  // namespace tq4::win32
