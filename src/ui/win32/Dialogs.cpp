// The Win32 views of the dialogs. See Dialogs.h.
#include "ui/win32/Dialogs.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>

#include "platform/os/WinText.h"
#include "port/SerialDeviceList.h"
#include "ui/MainWindow.h"
#include "ui/win32/Messages.h"
#include "ui/win32/Screen.h"
#include "ui/win32/resource.h"

namespace tq4::win32 {

// Turns the window messages of the dialogs into calls on their behaviour classes and writes the
// results back to the controls. The two modeless dialogs share TWinStateDialog: its constructor
// creates the window, Attach stores the object in DWLP_USER and runs Created, and from then on
// Proc passes messages to Handle, which calls the Form handlers or the derived Command and
// ControlColour. The modal adapter search binds its object during WM_INITDIALOG instead, and the
// confirm box needs no object at all. Each window gets the form font after creation and must
// release it before it is gone.
TfrmPortSetting* frmPortSetting = nullptr;
TfrmSetAddr* frmSetAddr = nullptr;

// The extra character is room for the terminator that GetWindowTextW writes but does not count.
// For "COM1" the buffer holds 5, the call returns 4 and the string is cut to 4. The reported
// length may exceed the real one, so the copied count decides; an empty window gives an empty
// string.
std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

namespace {

// The position of the form on the screen, in pixels of this dialog's monitor.
void PlaceAt(HWND dialog, int x, int y) {
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  // Form coordinates are for 96 dpi, and MulDiv rounds to the nearest pixel: at 120 dpi, (196,
  // 347) becomes (245, 434). The zero size is ignored because of SWP_NOSIZE.
  SetWindowPos(dialog, nullptr, MulDiv(x, dpi, 96), MulDiv(y, dpi, 96), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  KeepOnWorkArea(dialog);
}

}  // namespace

// The object is not bound to the window yet: the derived part does not exist here, and Command is
// still pure virtual. Messages sent during creation therefore find a null DWLP_USER in Proc and
// get default handling. If creation fails, the exception leaves no window to clean up, as the
// destructor does not run.
template <class Behaviour>
TWinStateDialog<Behaviour>::TWinStateDialog(int templateId, HWND owner) {
  handle_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), owner,
                               &TWinStateDialog::Proc, 0);
  if (handle_ == nullptr) {
    throw std::runtime_error("A dialog window could not be created (error " +
                             std::to_string(GetLastError()) + ").");
  }
  ApplyFormFont(handle_);
  AddDialog(handle_);
}

template <class Behaviour>
void TWinStateDialog<Behaviour>::Attach() {
  // The pointer goes in before Created, so that notifications and colour requests caused by
  // filling the controls already reach Handle.
  SetWindowLongPtrW(handle_, DWLP_USER, reinterpret_cast<LONG_PTR>(this));
  Created();
}

template <class Behaviour>
TWinStateDialog<Behaviour>::~TWinStateDialog() {
  RemoveDialog(handle_);
  // The derived part is already destroyed at this point. Clearing the pointer first keeps the
  // messages that DestroyWindow sends from reaching virtual functions such as Command.
  SetWindowLongPtrW(handle_, DWLP_USER, 0);
  ReleaseFormFont(handle_);
  DestroyWindow(handle_);
}

template <class Behaviour>
void TWinStateDialog<Behaviour>::ShowDialog() {
  // A minimised dialog is restored: a run would otherwise wait for a window
  // the user cannot see.
  ShowWindow(handle_, IsIconic(handle_) ? SW_RESTORE : SW_SHOW);
  // Activation arrives as WM_ACTIVATE, so FormActivate can run before ShowDialog returns.
  SetForegroundWindow(handle_);
  SetActiveWindow(handle_);
}

// On quit, FormClose is called directly and not through WM_CLOSE, so FormCloseQuery cannot refuse
// and the window is not hidden here.
template <class Behaviour>
void TWinStateDialog<Behaviour>::ProcessMessages() {
  WaitAndProcessMessages();
  // The program is ending: the run ends as if the dialog were closed.
  if (QuitPosted()) this->FormClose();
}

template <class Behaviour>
INT_PTR CALLBACK TWinStateDialog<Behaviour>::Proc(HWND dialog, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
  // This message comes from inside CreateDialogParamW, before Attach, so it is answered without
  // the object. TRUE lets the dialog manager set the initial focus.
  if (message == WM_INITDIALOG) return TRUE;
  auto* self = reinterpret_cast<TWinStateDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  return self != nullptr ? self->Handle(message, wParam, lParam) : FALSE;
}

template <class Behaviour>
INT_PTR TWinStateDialog<Behaviour>::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ACTIVATE:
      // The low word holds the activation state; the high word tells whether the window is
      // minimised and must be left out of the test.
      if (LOWORD(wParam) != WA_INACTIVE) this->FormActivate();
      return FALSE;
    case WM_CLOSE:
      // A refused query leaves the dialog open. A close only hides the window, so the controls
      // keep their contents until the destructor. TRUE is returned in both cases, because the
      // default handling of WM_CLOSE would post an IDCANCEL command.
      if (this->FormCloseQuery()) {
        this->FormClose();
        ShowWindow(handle_, SW_HIDE);
      }
      return TRUE;
    case WM_COMMAND:
      // The derived class is asked first, so a dialog with its own Cancel button gets IDCANCEL
      // before it is turned into WM_CLOSE.
      if (Command(LOWORD(wParam), HIWORD(wParam))) return TRUE;
      if (LOWORD(wParam) == IDCANCEL) {  // Escape, where no button has that id
        SendMessageW(handle_, WM_CLOSE, 0, 0);
        return TRUE;
      }
      return FALSE;
    // Read-only and disabled edits ask for colours with the static message, so both are handled.
    // The brush is itself the return value of the dialog procedure, and null counts as FALSE,
    // which gives the default colours.
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
      return reinterpret_cast<INT_PTR>(
          ControlColour(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam)));
    default:
      return FALSE;
  }
}

// ---------------------------------------------------------------- COM port

TfrmPortSetting::TfrmPortSetting(HWND owner) : TWinStateDialog(IDD_PORTSETTING, owner) {
  Attach();
  PlaceAt(Handle(), 196, 347);
}

void TfrmPortSetting::Created() {
  for (const std::string& name : PortNameItems(ListSerialDevices())) {
    // The temporary wide string lives until the end of the statement, which is enough because
    // SendMessageW returns only after the message is handled.
    SendMessageW(Item(IDC_COM), CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(WideFromAnsi(name).c_str()));
  }
  for (const char* baud : kBaudItems) {
    SendMessageW(Item(IDC_BAUD), CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(WideFromAnsi(baud).c_str()));
  }
  // The drop-down list gets room for every baud item, so it opens without scrolling.
  SendMessageW(Item(IDC_BAUD), CB_SETMINVISIBLE, static_cast<WPARAM>(kBaudItems.size()), 0);
  SetWindowTextW(Item(IDC_COM), L"COM1");
  SetWindowTextW(Item(IDC_BAUD), L"19200");
  SelectRadio(IDC_DATABITS0, 5, 4);
  SelectRadio(IDC_PARITY0, 5, 0);
  SelectRadio(IDC_STOPBITS0, 3, 0);
}

bool TfrmPortSetting::Command(int id, int code) {
  // Enter and Escape reach this as IDOK and IDCANCEL with a zero code, which equals BN_CLICKED, so
  // they pass like real clicks. Combo box notifications have other codes and are dropped.
  if (code != BN_CLICKED) return false;
  switch (id) {
    case IDOK:
      BitOKClick();
      return true;
    case IDCANCEL:
      BitBtnCancelClick();
      return true;
    case IDC_CLOSEPORT:
      BitBtnClosePortClick();
      return true;
    default:
      return false;
  }
}

// The buttons of a group must have consecutive ids starting at `first`. BM_SETCHECK does not clear
// the other buttons of a group, so each one is set explicitly: with 5 buttons and a resulting
// index of 4, the first four are cleared and first + 4 is checked.
void TfrmPortSetting::SelectRadio(int first, int count, int index) {
  index = RadioItemIndex(index, count);
  for (int i = 0; i < count; ++i) {
    SendMessageW(Item(first + i), BM_SETCHECK, i == index ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

int TfrmPortSetting::SelectedRadio(int first, int count) const {
  for (int i = 0; i < count; ++i) {
    if (SendMessageW(Item(first + i), BM_GETCHECK, 0, 0) == BST_CHECKED) return i;
  }
  // No button is checked; ReadFields passes the -1 on as the index.
  return -1;
}

void TfrmPortSetting::ShowFields(const TPortSettingFields& fields) {
  SetWindowTextW(Item(IDC_COM), WideFromAnsi(fields.PortName).c_str());
  SetWindowTextW(Item(IDC_BAUD), WideFromAnsi(fields.BaudText).c_str());
  SelectRadio(IDC_DATABITS0, 5, fields.DataBitsIndex);
  SelectRadio(IDC_PARITY0, 5, fields.ParityIndex);
  SelectRadio(IDC_STOPBITS0, 3, fields.StopBitsIndex);
  // Both flow-control boxes are cleared and disabled whatever `fields` holds, and ReadFields does
  // not read them.
  for (const int box : {IDC_RTSCTS, IDC_XONXOFF}) {
    SendMessageW(Item(box), BM_SETCHECK, BST_UNCHECKED, 0);
    EnableWindow(Item(box), FALSE);
  }
  EnableWindow(Item(IDC_CLOSEPORT), fields.ClosePortEnabled ? TRUE : FALSE);
}

void TfrmPortSetting::FocusPortName() {
  const HWND combo = Item(IDC_COM);
  SendMessageW(Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(combo), TRUE);
  // Start 0 and end -1 select the whole text, so typing replaces the port name.
  SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
}

// Names and baud rate are returned as typed, without a check against the lists. ClosePortEnabled
// is not read from the dialog and keeps its default.
TPortSettingFields TfrmPortSetting::ReadFields() const {
  TPortSettingFields fields;
  fields.PortName = AnsiFromWide(WindowText(Item(IDC_COM)));
  fields.BaudText = AnsiFromWide(WindowText(Item(IDC_BAUD)));
  fields.DataBitsIndex = SelectedRadio(IDC_DATABITS0, 5);
  fields.ParityIndex = SelectedRadio(IDC_PARITY0, 5);
  fields.StopBitsIndex = SelectedRadio(IDC_STOPBITS0, 3);
  return fields;
}

// ----------------------------------------------------------------- address

TfrmSetAddr::TfrmSetAddr(HWND owner) : TWinStateDialog(IDD_SETADDR, owner) {
  // Created may widen the dialog, so it runs before PlaceAt, which then works with the final size.
  Attach();
  PlaceAt(Handle(), 637, 110);
}

void TfrmSetAddr::Created() {
  // The warning's two lines are placed by blanks for the form's font; with
  // another font's widths it wraps into a third line, which the dialog then
  // grows to show.
  FitStaticText(Handle(), Item(IDC_WARNING));
  // The two labels keep one line each: where the font's widths make one
  // longer than the form's label, both labels widen and the spin edits and
  // the "?" move right by as much, the dialog with them.
  const int more =
      std::max(LabelOverflow(Item(IDC_ADDRLABEL_OLD)), LabelOverflow(Item(IDC_ADDRLABEL_NEW)));
  // The larger overflow applies to both labels so that the columns stay aligned: with overflows of
  // 6 and 0, both labels grow by 6 and everything to their right moves by 6.
  if (more > 0) {
    for (const int label : {IDC_ADDRLABEL_OLD, IDC_ADDRLABEL_NEW}) {
      RECT r;
      GetClientRect(Item(label), &r);
      SetWindowPos(Item(label), nullptr, 0, 0, r.right + more, r.bottom,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    for (const int id : {IDC_OLDADDR, IDC_OLDSPIN, IDC_NEWADDR, IDC_NEWSPIN, IDC_INFO}) {
      MoveRight(Handle(), Item(id), more);
    }
    RECT outer;
    GetWindowRect(Handle(), &outer);
    // The outer rectangle is used because SetWindowPos takes the size including frame and caption.
    SetWindowPos(Handle(), nullptr, 0, 0, outer.right - outer.left + more, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  for (const int spin : {IDC_OLDSPIN, IDC_NEWSPIN}) {
    // The range is set before the position, because the spin control limits a new position to its
    // current range.
    SendMessageW(Item(spin), UDM_SETRANGE32, kAddrMin, kAddrMax);
    SendMessageW(Item(spin), UDM_SETPOS32, 0, kAddrMin);
  }
}

bool TfrmSetAddr::Command(int id, int code) {
  // This test must stay ahead of the BN_CLICKED filter, which would drop the edit's notification.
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
    BitBtn1Click();
    return true;
  }
  if (id == IDCANCEL) {
    BitBtn2Click();
    return true;
  }
  return false;
}

void TfrmSetAddr::ClampNewAddr() {
  int value = 0;
  const std::string text = Utf8FromWide(WindowText(Item(IDC_NEWADDR)));
  // Text that ClampedValue rejects stays as typed. The comparison is on text, so the edit is
  // rewritten only when its spelling differs from the result: "300" becomes 255, while "42" is
  // left alone.
  if (ClampedValue(text, kAddrMin, kAddrMax, value) && std::to_string(value) != text) {
    ShowNewAddr(value);
  }
}

HBRUSH TfrmSetAddr::ControlColour(HWND control, HDC dc) {
  const int id = GetDlgCtrlID(control);
  if (id == IDC_OLDADDR) {
    SetTextColor(dc, RGB(128, 128, 128));  // gray
    // The text background has to match the returned brush, or the characters would stand on blocks
    // of another colour. System colour brushes belong to Windows and must not be deleted.
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return GetSysColorBrush(COLOR_WINDOW);
  }
  if (id == IDC_WARNING) {
    SetTextColor(dc, RGB(128, 0, 0));  // maroon
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return GetSysColorBrush(COLOR_BTNFACE);
  }
  return nullptr;
}

void TfrmSetAddr::ShowInfo(const std::string& text) {
  SetWindowTextW(Item(IDC_INFO), WideFromUtf8(text).c_str());
}

void TfrmSetAddr::ShowOldAddr(int value) {
  // The number is set through the spin control and not in the edit itself, so the range from
  // Created applies to it.
  SendMessageW(Item(IDC_OLDSPIN), UDM_SETPOS32, 0, value);
}

void TfrmSetAddr::ShowNewAddr(int value) {
  SendMessageW(Item(IDC_NEWSPIN), UDM_SETPOS32, 0, value);
}

void TfrmSetAddr::FocusNewAddr() {
  // WM_NEXTDLGCTL moves the focus as Tab does: the dialog remembers it, and
  // an edit gets its whole text selected.
  const HWND edit = Item(IDC_NEWADDR);
  SendMessageW(Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(edit), TRUE);
  SendMessageW(edit, EM_SETSEL, 0, -1);
}

std::string TfrmSetAddr::NewAddrText() const { return Utf8FromWide(WindowText(Item(IDC_NEWADDR))); }

// ----------------------------------------------------------- find adapters

int TfrmFindAdapters::Run(HWND owner, DeviceCommands& commands) {
  TfrmFindAdapters dialog(commands);
  // The call returns only after the dialog has ended, so the local object outlives its window. The
  // code given to EndDialog is not used; the answer comes from Chosen.
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_FINDADAPTERS), owner,
                  &TfrmFindAdapters::Proc, reinterpret_cast<LPARAM>(&dialog));
  return dialog.Chosen();
}

INT_PTR CALLBACK TfrmFindAdapters::Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // Stored before Created runs, so that notifications raised while the spin controls are set up
    // find the object.
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    ApplyFormFont(dialog);
    reinterpret_cast<TfrmFindAdapters*>(lParam)->Created(dialog);
    return TRUE;  // the focus goes to the first field, "Addresses from"
  }
  auto* self = reinterpret_cast<TfrmFindAdapters*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (self == nullptr) return FALSE;
  switch (message) {
    case WM_COMMAND:
      self->Command(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      self->FormClose();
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

void TfrmFindAdapters::Created(HWND dialog) {
  handle_ = dialog;
  // Tab, Enter and Escape keep working while the scan's wait pumps messages.
  AddDialog(dialog);
  SendMessageW(Item(IDC_FINDFROMSPIN), UDM_SETRANGE32, kFindMin, kFindMax);
  SendMessageW(Item(IDC_FINDFROMSPIN), UDM_SETPOS32, 0, kFindFromDefault);
  SendMessageW(Item(IDC_FINDTOSPIN), UDM_SETRANGE32, kFindMin, kFindMax);
  SendMessageW(Item(IDC_FINDTOSPIN), UDM_SETPOS32, 0, kFindToDefault);
}

void TfrmFindAdapters::Command(int id, int code) {
  switch (id) {
    case IDC_FINDSTART:
      if (code != BN_CLICKED) return;
      // The scan runs inside this call while messages are still pumped, so Command can be entered
      // again for Cancel, Escape or the list before it returns.
      BtnStartClick();
      // The program was asked to end while the scan ran.
      if (QuitPosted()) FormClose();
      return;
    case IDC_FINDCANCEL:
      if (code == BN_CLICKED) BtnCancelClick();
      return;
    case IDC_FINDUSE:
      if (code == BN_CLICKED) BtnUseClick();
      return;
    case IDCANCEL:  // Escape
      FormClose();
      return;
    case IDC_FINDLIST:
      if (code == LBN_SELCHANGE) ListSelectionChanged();
      if (code == LBN_DBLCLK) ListDoubleClick();
      return;
    default:
      return;
  }
}

void TfrmFindAdapters::ShowProgress(const std::string& text) {
  // This dialog's texts are in code page 1251, unlike the UTF-8 text of TfrmSetAddr::ShowInfo; the
  // wrong conversion would garble non-ASCII letters.
  SetWindowTextW(Item(IDC_FINDPROGRESS), WideFromCp1251(text).c_str());
}

void TfrmFindAdapters::AddEntry(const std::string& text) {
  SendMessageW(Item(IDC_FINDLIST), LB_ADDSTRING, 0,
               reinterpret_cast<LPARAM>(WideFromCp1251(text).c_str()));
}

void TfrmFindAdapters::ClearEntries() { SendMessageW(Item(IDC_FINDLIST), LB_RESETCONTENT, 0, 0); }

void TfrmFindAdapters::EnableStart(bool on) {
  EnableWindow(Item(IDC_FINDSTART), on ? TRUE : FALSE);
}

void TfrmFindAdapters::EnableUse(bool on) { EnableWindow(Item(IDC_FINDUSE), on ? TRUE : FALSE); }

int TfrmFindAdapters::RangeFrom() const {
  // The edit's text is read, not the spin position, so a typed number counts too.
  return SpinEditValue(Utf8FromWide(WindowText(Item(IDC_FINDFROM))), kFindMin, kFindMax);
}

int TfrmFindAdapters::RangeTo() const {
  return SpinEditValue(Utf8FromWide(WindowText(Item(IDC_FINDTO))), kFindMin, kFindMax);
}

int TfrmFindAdapters::SelectedEntry() const {
  const LRESULT index = SendMessageW(Item(IDC_FINDLIST), LB_GETCURSEL, 0, 0);
  return index == LB_ERR ? -1 : static_cast<int>(index);
}

void TfrmFindAdapters::CloseDialog(bool accepted) {
  // EndDialog only marks the dialog as ended; the window is destroyed after the current message is
  // handled, so callers may still return through this object. It fits modal dialogs only.
  EndDialog(handle_, accepted ? IDOK : IDCANCEL);
}

// ---------------------------------------------------------------- help box

namespace {

INT_PTR CALLBACK ConfirmProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      ApplyFormFont(dialog);
      // lParam is the address of the caller's string, valid here because ShowConfirmBox does not
      // return while the box is open.
      SetDlgItemTextW(dialog, IDC_CONFIRMTEXT,
                      WideFromCp1251(*reinterpret_cast<const std::string*>(lParam)).c_str());
      // The stock question icon is shared by the system, so it is not destroyed with the box.
      SendDlgItemMessageW(dialog, IDC_CONFIRMICON, STM_SETICON,
                          reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_QUESTION)), 0);
      return TRUE;
    case WM_COMMAND:
      // Any button ends the box; Escape and the close box come as IDCANCEL.
      if (HIWORD(wParam) == BN_CLICKED) EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      EndDialog(dialog, IDABORT);
      return TRUE;
    case WM_DESTROY:
      ReleaseFormFont(dialog);
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void ShowConfirmBox(HWND owner, const std::string& text) {
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_CONFIRM), owner, &ConfirmProc,
                  reinterpret_cast<LPARAM>(&text));
}

// The template's member bodies are in this source file, so the instantiations are made here for
// other users of the header. A further behaviour class used with TWinStateDialog elsewhere needs
// its own line.
template class TWinStateDialog<TPortSettingDialog>;
template class TWinStateDialog<TSetAddrDialog>;

}  // namespace tq4::win32
