// Base of the two non-modal Win32 dialogs, made from the dialog templates of
// tq4_cfg.rc and created hidden. It gives the dialog's run
// (ui/StateDialog.h) Win32's showing, hiding and message pump, and turns the
// dialog's activation, close box and Escape into calls of the dialog's
// handlers. `View` is the dialog's view interface (PortSettingDialogView,
// SetAddrDialogView). Also the helpers every Win32 view shares.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

#include "ui/FormDesign.h"
#include "ui/StateDialog.h"
#include "ui/win32/Messages.h"
#include "ui/win32/Screen.h"

namespace tq4::win32 {

// A colour of the window layer as a GDI colour.
inline COLORREF ToColorRef(TColour c) { return RGB(c.Red, c.Green, c.Blue); }

// The text of a window or control.
std::wstring WindowText(HWND window);

template <class View>
class StateDialogView : public View {
 public:
  StateDialogView(const StateDialogView&) = delete;
  StateDialogView& operator=(const StateDialogView&) = delete;
  ~StateDialogView() override {
    RemoveDialog(handle_);
    SetWindowLongPtrW(handle_, DWLP_USER, 0);
    ReleaseFormFont(handle_);
    DestroyWindow(handle_);
  }

  HWND Handle() const { return handle_; }

  bool DialogShown() const override { return IsWindowVisible(handle_) != FALSE; }
  void CloseDialog() override { SendMessageW(handle_, WM_CLOSE, 0, 0); }
  void ShowDialog() override {
    // It opens over the main window, wherever that is now. A minimised
    // dialog is restored: a run would otherwise wait for a window the user
    // cannot see.
    if (IsWindowVisible(handle_) == FALSE) PlaceOverOwner(handle_);
    ShowWindow(handle_, IsIconic(handle_) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(handle_);
    SetActiveWindow(handle_);
  }
  void HideDialog() override { ShowWindow(handle_, SW_HIDE); }
  void ProcessMessages() override {
    WaitAndProcessMessages();
    // The program is ending: the run ends as if the dialog were closed.
    if (QuitPosted() && behaviour_ != nullptr) behaviour_->FormClose();
  }

 protected:
  StateDialogView(int templateId, HWND owner) {
    handle_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), owner,
                                 &StateDialogView::Proc, 0);
    if (handle_ == nullptr) {
      throw std::runtime_error("A dialog window could not be created (error " +
                               std::to_string(GetLastError()) + ").");
    }
    ApplyFormFont(handle_);
    SetProgramIcon(handle_);
    AddDialog(handle_);
  }

  // Binds the window to this object and to `behaviour` (a member of the
  // derived class), and runs Created; the most derived constructor calls it,
  // so that the window's messages reach a whole object. Null unbinds (the
  // derived destructor).
  void Attach(StateDialog* behaviour) {
    behaviour_ = behaviour;
    SetWindowLongPtrW(handle_, DWLP_USER,
                      behaviour != nullptr ? reinterpret_cast<LONG_PTR>(this) : 0);
    if (behaviour != nullptr) Created();
  }
  // Fills the template's controls, once.
  virtual void Created() {}
  // A button or control notification; true when handled.
  virtual bool Command(int id, int code) = 0;
  // WM_CTLCOLOR* of a control; null for the default look.
  virtual HBRUSH ControlColour(HWND /*control*/, HDC /*dc*/) { return nullptr; }

  HWND Item(int id) const { return GetDlgItem(handle_, id); }

 private:
  static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return TRUE;
    auto* self = reinterpret_cast<StateDialogView*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return self != nullptr ? self->Handle(message, wParam, lParam) : FALSE;
  }
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) behaviour_->FormActivate();
        return FALSE;
      case WM_CLOSE:
        if (behaviour_->FormCloseQuery()) {
          behaviour_->FormClose();
          ShowWindow(handle_, SW_HIDE);
        }
        return TRUE;
      case WM_COMMAND:
        if (Command(LOWORD(wParam), HIWORD(wParam))) return TRUE;
        if (LOWORD(wParam) == IDCANCEL) {  // Escape, where no button has that id
          SendMessageW(handle_, WM_CLOSE, 0, 0);
          return TRUE;
        }
        return FALSE;
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLOREDIT:
        return reinterpret_cast<INT_PTR>(
            ControlColour(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam)));
      default:
        return FALSE;
    }
  }

  HWND handle_ = nullptr;
  StateDialog* behaviour_ = nullptr;
};

}  // namespace tq4::win32
