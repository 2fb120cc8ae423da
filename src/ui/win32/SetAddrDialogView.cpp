// The network address dialog's Win32 view. See SetAddrDialogView.h.
#include "ui/win32/SetAddrDialogView.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/os/WinText.h"
#include "ui/FormDesign.h"
#include "ui/win32/Screen.h"
#include "ui/win32/resource.h"

namespace tq4::win32 {

SetAddrDialogView::SetAddrDialogView(HWND owner, MainWindow* mainWindow)
    : StateDialogView(IDD_SETADDR, owner), dialog_(*this, mainWindow) {
  Attach(&dialog_);
}

SetAddrDialogView::~SetAddrDialogView() { Attach(nullptr); }

void SetAddrDialogView::Created() {
  // The warning's two lines are placed by runs of blanks for the form's
  // font. Where this system's font wraps it into more lines than the form
  // gave it, the runs become single blanks, so that it wraps at its words
  // only.
  const HWND warning = Item(IDC_WARNING);
  RECT box;
  GetClientRect(warning, &box);
  if (WrappedTextHeight(warning) > box.bottom) {
    std::wstring text = WindowText(warning);
    text.erase(std::unique(text.begin(), text.end(),
                           [](wchar_t a, wchar_t b) { return a == L' ' && b == L' '; }),
               text.end());
    SetWindowTextW(warning, text.c_str());
  }
  // The two labels keep one line each: where the font's widths make one
  // longer than the form's label, both labels widen and the spin edits and
  // the "?" move right by as much, the dialog with them.
  const int more =
      std::max(LabelOverflow(Item(IDC_ADDRLABEL_OLD)), LabelOverflow(Item(IDC_ADDRLABEL_NEW)));
  if (more > 0) {
    for (const int label : {IDC_ADDRLABEL_OLD, IDC_ADDRLABEL_NEW}) Widen(Item(label), more);
    for (const int id : {IDC_OLDADDR, IDC_OLDSPIN, IDC_NEWADDR, IDC_NEWSPIN, IDC_INFO}) {
      MoveRight(Item(id), more);
    }
    Widen(Handle(), more);
  }
  // Every text as tall as its lines, with the form's left margin below the
  // warning.
  FitLabelHeights(Handle());
  FitStaticText(Handle(), warning, PlaceInParent(warning).left);
  for (const int spin : {IDC_OLDSPIN, IDC_NEWSPIN}) {
    SendMessageW(Item(spin), UDM_SETRANGE32, kAddrMin, kAddrMax);
    SendMessageW(Item(spin), UDM_SETPOS32, 0, kAddrMin);
  }
}

bool SetAddrDialogView::Command(int id, int code) {
  if (id == IDC_NEWADDR && code == EN_KILLFOCUS) {
    // A number typed outside 0..255 is brought into the range when the edit
    // is left.
    ClampNewAddr();
    return true;
  }
  if (code != BN_CLICKED) return false;
  if (id == IDOK) {
    // Enter keeps the focus in the edit: the edit shows the number that is
    // sent before it is read.
    ClampNewAddr();
    dialog_.BitBtn1Click();
    return true;
  }
  if (id == IDCANCEL) {
    dialog_.BitBtn2Click();
    return true;
  }
  return false;
}

void SetAddrDialogView::ClampNewAddr() {
  int value = 0;
  const std::string text = Utf8FromWide(WindowText(Item(IDC_NEWADDR)));
  if (ClampedValue(text, kAddrMin, kAddrMax, value) && std::to_string(value) != text) {
    ShowNewAddr(value);
  }
}

HBRUSH SetAddrDialogView::ControlColour(HWND control, HDC dc) {
  const int id = GetDlgCtrlID(control);
  if (id == IDC_OLDADDR) {
    SetTextColor(dc, ToColorRef(kOldAddrText));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return GetSysColorBrush(COLOR_WINDOW);
  }
  if (id == IDC_WARNING) {
    SetTextColor(dc, ToColorRef(kWarningText));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return GetSysColorBrush(COLOR_BTNFACE);
  }
  return nullptr;
}

void SetAddrDialogView::ShowInfo(const std::string& text) {
  SetWindowTextW(Item(IDC_INFO), WideFromUtf8(text).c_str());
}

void SetAddrDialogView::ShowOldAddr(int value) {
  SendMessageW(Item(IDC_OLDSPIN), UDM_SETPOS32, 0, value);
}

void SetAddrDialogView::ShowNewAddr(int value) {
  SendMessageW(Item(IDC_NEWSPIN), UDM_SETPOS32, 0, value);
}

void SetAddrDialogView::FocusNewAddr() {
  // WM_NEXTDLGCTL moves the focus as Tab does: the dialog remembers it, and
  // an edit gets its whole text selected.
  const HWND edit = Item(IDC_NEWADDR);
  SendMessageW(Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(edit), TRUE);
  SendMessageW(edit, EM_SETSEL, 0, -1);
}

std::string SetAddrDialogView::NewAddrText() const {
  return Utf8FromWide(WindowText(Item(IDC_NEWADDR)));
}

}  // namespace tq4::win32
