// The Win32 view of the "Commission" dialog. See CommissionDialogView.h.
#include "ui/win32/CommissionDialogView.h"

#include <commctrl.h>

#include <string>

#include "platform/DateTime.h"
#include "platform/os/WinText.h"
#include "ui/SetAddrDialog.h"
#include "ui/win32/Messages.h"
#include "ui/win32/Screen.h"
#include "ui/win32/StateDialogView.h"
#include "ui/win32/resource.h"

namespace tq4::win32 {

// Shows the commissioning dialog modally and links its controls to dialog_, which decides what
// each step does. Run passes the view's address through the dialog's init parameter; Proc keeps it
// with the window and sends button notifications to Command, which calls dialog_. dialog_ is given
// this view and drives the controls through the overrides, which find them by handle_, so handle_
// has to be set before dialog_.Shown() runs.
CommissionDialogView::CommissionDialogView(const CommissionSetup& setup)
    : dialog_(
          *this, setup.make, [] { return FormatIso8601(NowWithOffset()); }, setup.hostCancel) {}

void CommissionDialogView::Run(HWND owner, const CommissionSetup& setup) {
  CommissionDialogView dialog(setup);
  // The modal call returns only after EndDialog, so the view can live on this stack frame.
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_COMMISSION), owner,
                  &CommissionDialogView::Proc, reinterpret_cast<LPARAM>(&dialog));
}

INT_PTR CALLBACK CommissionDialogView::Proc(HWND dialog, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    ApplyFormFont(dialog);
    auto* self = reinterpret_cast<CommissionDialogView*>(lParam);
    self->handle_ = dialog;
    FitLabelHeights(dialog);
    PlaceOverOwner(dialog);
    SetProgramIcon(dialog);
    // Tab, Enter and Escape keep working while a step's wait pumps messages.
    AddDialog(dialog);
    // The range goes in before the position, because the control limits a position to its current
    // range. FromAddress uses the same limits, 0 to 254.
    SendMessageW(self->Item(IDC_COMMFROMSPIN), UDM_SETRANGE32, 0, 254);
    SendMessageW(self->Item(IDC_COMMFROMSPIN), UDM_SETPOS32, 0, 1);
    self->dialog_.Shown();
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(self->Item(IDC_COMMACTION)), TRUE);
    return FALSE;  // the focus is placed
  }
  auto* self = reinterpret_cast<CommissionDialogView*>(GetWindowLongPtrW(dialog, DWLP_USER));
  // Windows sends some messages, such as WM_SETFONT, before WM_INITDIALOG; no view is stored yet,
  // so they get the default handling.
  if (self == nullptr) return FALSE;
  switch (message) {
    case WM_COMMAND:
      self->Command(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      self->dialog_.FormClose();
      return TRUE;
    case WM_DESTROY:
      RemoveDialog(dialog);
      ReleaseFormFont(dialog);
      return FALSE;
    default:
      return FALSE;
  }
}

void CommissionDialogView::Command(int id, int code) {
  switch (id) {
    case IDC_COMMACTION:
    case IDOK:  // Enter, wherever the focus is but on another button
      // Only the button's own notifications are filtered by code; IDOK passes whatever its code
      // is.
      if (code != BN_CLICKED && id == IDC_COMMACTION) return;
      dialog_.BtnActionClick();
      // The step pumped messages inside the click, so a request to quit may have come in
      // meanwhile; the dialog then closes as well.
      if (QuitPosted()) dialog_.FormClose();
      return;
    case IDC_COMMSKIP:
      if (code == BN_CLICKED) dialog_.BtnSkipClick();
      return;
    case IDC_COMMCANCEL:
      if (code == BN_CLICKED) dialog_.BtnCancelClick();
      return;
    case IDCANCEL:  // Escape
      dialog_.FormClose();
      return;
    default:
      return;
  }
}

void CommissionDialogView::ShowStep(const std::string& text) {
  SetWindowTextW(Item(IDC_COMMSTEP), WideFromUtf8(text).c_str());
}

void CommissionDialogView::AddLine(const std::string& text) {
  const HWND list = Item(IDC_COMMLINES);
  const LRESULT index =
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideFromUtf8(text).c_str()));
  // LB_ADDSTRING returns the new line's index, and scrolling to it keeps the latest line in view.
  SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
}

void CommissionDialogView::ShowAction(const std::string& caption, bool enabled) {
  const HWND action = Item(IDC_COMMACTION);
  // A disabled button that keeps the focus takes the keys with it, Escape
  // too: while the step runs the list has the focus (Enter there presses
  // nothing, the default button being disabled).
  if (!enabled && GetFocus() == action) {
    SendMessageW(handle_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(IDC_COMMLINES)), TRUE);
  }
  SetWindowTextW(action, WideFromUtf8(caption).c_str());
  EnableWindow(action, enabled ? TRUE : FALSE);
  // A button that was disabled lost the focus: Enter goes to it again.
  if (enabled && IsWindowEnabled(Item(IDC_COMMLABEL)) == FALSE) {
    SendMessageW(handle_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(action), TRUE);
  }
}

void CommissionDialogView::EnableSkip(bool on) {
  EnableWindow(Item(IDC_COMMSKIP), on ? TRUE : FALSE);
}

void CommissionDialogView::EnableLabel(bool on) {
  EnableWindow(Item(IDC_COMMLABEL), on ? TRUE : FALSE);
  // The field is enabled first, since a disabled window cannot take keyboard input.
  if (on) SendMessageW(handle_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(IDC_COMMLABEL)), TRUE);
}

std::string CommissionDialogView::LabelText() const {
  return Utf8FromWide(WindowText(Item(IDC_COMMLABEL)));
}

void CommissionDialogView::ClearLabel() { SetWindowTextW(Item(IDC_COMMLABEL), L""); }

int CommissionDialogView::FromAddress() const {
  return SpinEditValue(Utf8FromWide(WindowText(Item(IDC_COMMFROM))), 0, 254);
}

void CommissionDialogView::EnableFrom(bool on) {
  for (const int id : {IDC_COMMFROMLABEL, IDC_COMMFROM, IDC_COMMFROMSPIN}) {
    EnableWindow(Item(id), on ? TRUE : FALSE);
  }
}

// EndDialog only marks the dialog as finished: the window goes after the running handler returns,
// so code further up the call can still use the controls.
void CommissionDialogView::CloseDialog() { EndDialog(handle_, IDCANCEL); }

}  // namespace tq4::win32
