// The Win32 view of the "Find adapters" dialog. See FindAdaptersDialogView.h.
#include "ui/win32/FindAdaptersDialogView.h"

#include <commctrl.h>

#include <string>

#include "platform/os/WinText.h"
#include "ui/SetAddrDialog.h"
#include "ui/win32/Messages.h"
#include "ui/win32/Screen.h"
#include "ui/win32/StateDialogView.h"
#include "ui/win32/resource.h"

namespace tq4::win32 {

TFindChoice FindAdaptersDialogView::Run(HWND owner, const FindAdaptersSetup& setup) {
  FindAdaptersDialogView dialog(setup);
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_FINDADAPTERS), owner,
                  &FindAdaptersDialogView::Proc, reinterpret_cast<LPARAM>(&dialog));
  return dialog.dialog_.Choice();
}

INT_PTR CALLBACK FindAdaptersDialogView::Proc(HWND dialog, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    ApplyFormFont(dialog);
    reinterpret_cast<FindAdaptersDialogView*>(lParam)->Created(dialog);
    return TRUE;  // the focus goes to the first field, "Addresses from"
  }
  auto* self = reinterpret_cast<FindAdaptersDialogView*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (self == nullptr) return FALSE;
  switch (message) {
    case WM_COMMAND:
      self->Command(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_DRAWITEM:
      if (wParam != IDC_FINDLIST) return FALSE;
      DrawEntry(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_CLOSE:
      self->dialog_.FormClose();
      return TRUE;
    case WM_DESTROY:
      // The exchange's pump stops handing the dialog its keys.
      RemoveDialog(dialog);
      ReleaseFormFont(dialog);
      return FALSE;
    default:
      return FALSE;
  }
}

void FindAdaptersDialogView::Created(HWND dialog) {
  handle_ = dialog;
  // The entries are as high as the form font's lines, and a little more.
  const HWND list = Item(IDC_FINDLIST);
  const HDC dc = GetDC(list);
  const HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  SendMessageW(list, LB_SETITEMHEIGHT, 0, metrics.tmHeight + MulDiv(3, WindowDpi(dialog), 96));
  FitLabelHeights(dialog);
  PlaceOverOwner(dialog);
  SetProgramIcon(dialog);
  // Tab, Enter and Escape keep working while the scan's wait pumps messages.
  AddDialog(dialog);
  SendMessageW(Item(IDC_FINDFROMSPIN), UDM_SETRANGE32, kFindMin, kFindMax);
  SendMessageW(Item(IDC_FINDFROMSPIN), UDM_SETPOS32, 0, kFindFromDefault);
  SendMessageW(Item(IDC_FINDTOSPIN), UDM_SETRANGE32, kFindMin, kFindMax);
  SendMessageW(Item(IDC_FINDTOSPIN), UDM_SETPOS32, 0, kFindToDefault);
}

void FindAdaptersDialogView::Command(int id, int code) {
  switch (id) {
    case IDC_FINDSTART:
      if (code != BN_CLICKED) return;
      dialog_.BtnStartClick();
      // The program was asked to end while the scan ran.
      if (QuitPosted()) dialog_.FormClose();
      return;
    case IDC_FINDCANCEL:
      if (code == BN_CLICKED) dialog_.BtnCancelClick();
      return;
    case IDC_FINDUSE:
      if (code == BN_CLICKED) dialog_.BtnUseClick();
      return;
    case IDC_FINDALLRATES:
      if (code == BN_CLICKED) dialog_.AllRatesClick();
      return;
    case IDCANCEL:  // Escape
      dialog_.FormClose();
      return;
    case IDC_FINDLIST:
      if (code == LBN_SELCHANGE) dialog_.ListSelectionChanged();
      if (code == LBN_DBLCLK) dialog_.ListDoubleClick();
      // The selected entry's colours say whether the list has the focus.
      if (code == LBN_SETFOCUS || code == LBN_KILLFOCUS) {
        InvalidateRect(Item(IDC_FINDLIST), nullptr, TRUE);
      }
      return;
    default:
      return;
  }
}

void FindAdaptersDialogView::DrawEntry(const DRAWITEMSTRUCT& item) {
  const bool focused = GetFocus() == item.hwndItem;
  const bool selected = (item.itemState & ODS_SELECTED) != 0 && item.itemID != UINT(-1);
  RECT r = item.rcItem;
  const int fill = selected ? (focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE) : COLOR_WINDOW;
  FillRect(item.hDC, &r, GetSysColorBrush(fill));
  if (item.itemID != UINT(-1)) {
    const auto length = SendMessageW(item.hwndItem, LB_GETTEXTLEN, item.itemID, 0);
    std::wstring text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, L'\0');
    const auto got =
        SendMessageW(item.hwndItem, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(text.data()));
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC,
                 GetSysColor(selected && focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT textBox = r;
    textBox.left += MulDiv(2, WindowDpi(item.hwndItem), 96);
    DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &textBox,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
  // Shown whether or not the last input came from the keyboard.
  if (focused && (item.itemState & ODS_FOCUS) != 0) DrawFocusRect(item.hDC, &r);
}

void FindAdaptersDialogView::ShowProgress(const std::string& text) {
  SetWindowTextW(Item(IDC_FINDPROGRESS), WideFromCp1251(text).c_str());
}

void FindAdaptersDialogView::AddEntry(const std::string& text) {
  SendMessageW(Item(IDC_FINDLIST), LB_ADDSTRING, 0,
               reinterpret_cast<LPARAM>(WideFromCp1251(text).c_str()));
}

void FindAdaptersDialogView::ClearEntries() {
  SendMessageW(Item(IDC_FINDLIST), LB_RESETCONTENT, 0, 0);
}

void FindAdaptersDialogView::EnableStart(bool on) {
  // A disabled Start that keeps the focus takes the keys with it, Escape
  // too: while the scan runs the list has the focus.
  if (!on && GetFocus() == Item(IDC_FINDSTART)) {
    SendMessageW(handle_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(IDC_FINDLIST)), TRUE);
  }
  EnableWindow(Item(IDC_FINDSTART), on ? TRUE : FALSE);
}

void FindAdaptersDialogView::EnableUse(bool on) {
  EnableWindow(Item(IDC_FINDUSE), on ? TRUE : FALSE);
}

int FindAdaptersDialogView::RangeFrom() const {
  return SpinEditValue(Utf8FromWide(WindowText(Item(IDC_FINDFROM))), kFindMin, kFindMax);
}

int FindAdaptersDialogView::RangeTo() const {
  return SpinEditValue(Utf8FromWide(WindowText(Item(IDC_FINDTO))), kFindMin, kFindMax);
}

bool FindAdaptersDialogView::AllRates() const {
  return IsDlgButtonChecked(handle_, IDC_FINDALLRATES) == BST_CHECKED;
}

void FindAdaptersDialogView::EnableRange(bool on) {
  for (const int id : {IDC_FINDFROMLABEL, IDC_FINDFROM, IDC_FINDFROMSPIN, IDC_FINDTOLABEL,
                       IDC_FINDTO, IDC_FINDTOSPIN}) {
    EnableWindow(Item(id), on ? TRUE : FALSE);
  }
}

int FindAdaptersDialogView::SelectedEntry() const {
  const LRESULT index = SendMessageW(Item(IDC_FINDLIST), LB_GETCURSEL, 0, 0);
  return index == LB_ERR ? -1 : static_cast<int>(index);
}

void FindAdaptersDialogView::SelectEntry(int index) {
  // LB_SETCURSEL raises no LBN_SELCHANGE.
  SendMessageW(Item(IDC_FINDLIST), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void FindAdaptersDialogView::OfferUse(bool use) {
  // The dialog manager sends Enter to the default button unless the focus
  // is on another push button. Start had the focus and lost it when it was
  // disabled for the scan, so the focus is placed anew: on the list, where
  // Down and Up move and Enter uses, or on Start.
  const int target = use ? IDC_FINDUSE : IDC_FINDSTART;
  SendMessageW(handle_, DM_SETDEFID, static_cast<WPARAM>(target), 0);
  SendMessageW(handle_, WM_NEXTDLGCTL,
               reinterpret_cast<WPARAM>(Item(use ? IDC_FINDLIST : IDC_FINDSTART)), TRUE);
}

void FindAdaptersDialogView::CloseDialog(bool accepted) {
  EndDialog(handle_, accepted ? IDOK : IDCANCEL);
}

}  // namespace tq4::win32
