// The network address dialog's Win32 view. See SetAddrDialogView.h.
#include "ui/win32/SetAddrDialogView.h"

#include <commctrl.h>

#include "platform/os/WinText.h"
#include "ui/FormDesign.h"
#include "ui/win32/resource.h"

namespace tq4::win32 {

SetAddrDialogView::SetAddrDialogView(HWND owner, MainWindow* mainWindow)
    : StateDialogView(IDD_SETADDR, owner), dialog_(*this, mainWindow) {
  Attach(&dialog_);
  PlaceAt(Handle(), kSetAddrPlace.Left, kSetAddrPlace.Top);
}

SetAddrDialogView::~SetAddrDialogView() { Attach(nullptr); }

void SetAddrDialogView::Created() {
  for (const int spin : {IDC_OLDSPIN, IDC_NEWSPIN}) {
    SendMessageW(Item(spin), UDM_SETRANGE32, kAddrMin, kAddrMax);
    SendMessageW(Item(spin), UDM_SETPOS32, 0, kAddrMin);
  }
}

bool SetAddrDialogView::Command(int id, int code) {
  if (id == IDC_NEWADDR && code == EN_KILLFOCUS) {
    // A number typed outside 0..255 is brought into the range when the edit
    // is left.
    int value = 0;
    const std::string text = Utf8FromWide(WindowText(Item(IDC_NEWADDR)));
    if (ClampedValue(text, kAddrMin, kAddrMax, value) && std::to_string(value) != text) {
      ShowNewAddr(value);
    }
    return true;
  }
  if (code != BN_CLICKED) return false;
  if (id == IDOK) {
    dialog_.BitBtn1Click();
    return true;
  }
  if (id == IDCANCEL) {
    dialog_.BitBtn2Click();
    return true;
  }
  return false;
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

std::string SetAddrDialogView::NewAddrText() const {
  return Utf8FromWide(WindowText(Item(IDC_NEWADDR)));
}

}  // namespace tq4::win32
