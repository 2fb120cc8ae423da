// The COM port settings dialog's Win32 view. See PortSettingDialogView.h.
#include "ui/win32/PortSettingDialogView.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/os/WinText.h"
#include "port/SerialDeviceList.h"
#include "ui/FormDesign.h"
#include "ui/win32/resource.h"

namespace tq4::win32 {

PortSettingDialogView::PortSettingDialogView(HWND owner, MainWindow* mainWindow)
    : StateDialogView(IDD_PORTSETTING, owner), dialog_(*this, mainWindow) {
  Attach(&dialog_);
}

PortSettingDialogView::~PortSettingDialogView() {
  Attach(nullptr);
  if (whyTip_ != nullptr) DestroyWindow(whyTip_);
}

void PortSettingDialogView::Created() {
  for (const std::string& name : PortNameItems(ListSerialDevices())) {
    SendMessageW(Item(IDC_COM), CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(WideFromAnsi(name).c_str()));
  }
  for (const char* baud : kBaudItems) {
    SendMessageW(Item(IDC_BAUD), CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(WideFromAnsi(baud).c_str()));
  }
  SendMessageW(Item(IDC_BAUD), CB_SETMINVISIBLE, static_cast<WPARAM>(kBaudItems.size()), 0);
  SetWindowTextW(Item(IDC_COM), WideFromAnsi(kPortNameDesignText).c_str());
  SetWindowTextW(Item(IDC_BAUD), WideFromAnsi(kBaudDesignText).c_str());
  SelectRadio(IDC_DATABITS0, 5, 4);
  SelectRadio(IDC_PARITY0, 5, 0);
  SelectRadio(IDC_STOPBITS0, 3, 0);
  FitGroups();
}

void PortSettingDialogView::FitGroups() {
  // The frames are as wide as the form's font needs. Where this system's
  // font makes a group's caption or one of its items wider than the frame
  // leaves room for, the frame and its items widen, and what lies right of
  // the frame moves right by as much; the dialog and the frame round OK
  // and Cancel widen by the sum.
  // "Close Port" sits under the stop bits, in their column; the two
  // flow-control boxes left of the frames, under the combo boxes, are a
  // column without a frame.
  struct Group {
    int Frame, First, Count, Below;
  };
  const Group groups[] = {{IDC_RTSCTS, IDC_RTSCTS, 2, 0},
                          {IDC_GROUPDATABITS, IDC_DATABITS0, 5, 0},
                          {IDC_GROUPPARITY, IDC_PARITY0, 5, 0},
                          {IDC_GROUPSTOPBITS, IDC_STOPBITS0, 3, IDC_CLOSEPORT}};
  static_assert(IDC_XONXOFF == IDC_RTSCTS + 1);
  int added = 0;
  for (const Group& g : groups) {
    int more = ButtonTextOverflow(Item(g.Frame));
    for (int i = 0; i < g.Count; ++i) more = std::max(more, ButtonTextOverflow(Item(g.First + i)));
    if (g.Below != 0) more = std::max(more, ButtonTextOverflow(Item(g.Below)));
    if (more == 0) continue;
    const LONG right = PlaceInParent(Item(g.Frame)).right;
    for (HWND c = GetWindow(Handle(), GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
      if (PlaceInParent(c).left >= right - 1) MoveRight(c, more);
    }
    if (g.Frame != g.First) Widen(Item(g.Frame), more);
    for (int i = 0; i < g.Count; ++i) Widen(Item(g.First + i), more);
    if (g.Below != 0) Widen(Item(g.Below), more);
    added += more;
  }
  if (added == 0) return;
  Widen(Item(IDC_GROUPBUTTONS), added);
  Widen(Handle(), added);
}

bool PortSettingDialogView::Command(int id, int code) {
  if (id == IDC_COM && code == CBN_SELCHANGE) {
    // The box takes the chosen port's name, not the label the list shows.
    const auto index = static_cast<std::size_t>(SendMessageW(Item(IDC_COM), CB_GETCURSEL, 0, 0));
    if (index < portNames_.size()) {
      SetWindowTextW(Item(IDC_COM), WideFromAnsi(portNames_[index]).c_str());
    }
    return true;
  }
  if (code != BN_CLICKED) return false;
  switch (id) {
    case IDOK:
      dialog_.BitOKClick();
      return true;
    case IDCANCEL:
      dialog_.BitBtnCancelClick();
      return true;
    case IDC_CLOSEPORT:
      dialog_.BitBtnClosePortClick();
      return true;
    default:
      return false;
  }
}

void PortSettingDialogView::SelectRadio(int first, int count, int index) {
  index = RadioItemIndex(index, count);
  for (int i = 0; i < count; ++i) {
    SendMessageW(Item(first + i), BM_SETCHECK, i == index ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

int PortSettingDialogView::SelectedRadio(int first, int count) const {
  for (int i = 0; i < count; ++i) {
    if (SendMessageW(Item(first + i), BM_GETCHECK, 0, 0) == BST_CHECKED) return i;
  }
  return -1;
}

void PortSettingDialogView::ShowInCombo(int id, const std::string& text) {
  const HWND combo = Item(id);
  const std::wstring wide = WideFromAnsi(text);
  LRESULT index = CB_ERR;
  if (id == IDC_COM) {
    const auto at = std::find(portNames_.begin(), portNames_.end(), text);
    if (at != portNames_.end()) index = at - portNames_.begin();
  } else {
    index = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                         reinterpret_cast<LPARAM>(wide.c_str()));
  }
  SendMessageW(combo, CB_SETCURSEL, index == CB_ERR ? static_cast<WPARAM>(-1) : index, 0);
  SetWindowTextW(combo, wide.c_str());
}

void PortSettingDialogView::ShowPortChoices(const std::vector<TPortChoice>& choices) {
  const HWND combo = Item(IDC_COM);
  const std::wstring text = WindowText(combo);
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  portNames_.clear();
  for (const TPortChoice& c : choices) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideFromUtf8(c.Label).c_str()));
    portNames_.push_back(c.Name);
  }
  ShowInCombo(IDC_COM, AnsiFromWide(text));
}

void PortSettingDialogView::ShowItemAvailable(TPortGroup group, int index, const std::string& why) {
  const int id = (group == TPortGroup::DataBits ? IDC_DATABITS0 : IDC_STOPBITS0) + index;
  const HWND item = Item(id);
  EnableWindow(item, why.empty() ? TRUE : FALSE);
  if (why.empty()) return;
  // A disabled control gets no mouse messages: the tool is its rectangle
  // on the dialog.
  if (whyTip_ == nullptr) {
    whyTip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, Handle(), nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    SendMessageW(whyTip_, TTM_SETMAXTIPWIDTH, 0, 400);
  }
  std::wstring& text = whyTexts_.at((group == TPortGroup::DataBits ? 0 : 5) + index);
  text = WideFromUtf8(why);
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_SUBCLASS;
  ti.hwnd = Handle();
  ti.uId = static_cast<UINT_PTR>(id);
  ti.rect = PlaceInParent(item);
  ti.lpszText = text.data();
  SendMessageW(whyTip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  SendMessageW(whyTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

void PortSettingDialogView::ShowFields(const TPortSettingFields& fields) {
  ShowInCombo(IDC_COM, fields.PortName);
  ShowInCombo(IDC_BAUD, fields.BaudText);
  SelectRadio(IDC_DATABITS0, 5, fields.DataBitsIndex);
  SelectRadio(IDC_PARITY0, 5, fields.ParityIndex);
  SelectRadio(IDC_STOPBITS0, 3, fields.StopBitsIndex);
  for (const int box : {IDC_RTSCTS, IDC_XONXOFF}) {
    SendMessageW(Item(box), BM_SETCHECK, BST_UNCHECKED, 0);
    EnableWindow(Item(box), FALSE);
  }
  EnableWindow(Item(IDC_CLOSEPORT), fields.ClosePortEnabled ? TRUE : FALSE);
}

void PortSettingDialogView::FocusPortName() {
  const HWND combo = Item(IDC_COM);
  SendMessageW(Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(combo), TRUE);
  SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
}

TPortSettingFields PortSettingDialogView::ReadFields() const {
  TPortSettingFields fields;
  fields.PortName = AnsiFromWide(WindowText(Item(IDC_COM)));
  fields.BaudText = AnsiFromWide(WindowText(Item(IDC_BAUD)));
  fields.DataBitsIndex = SelectedRadio(IDC_DATABITS0, 5);
  fields.ParityIndex = SelectedRadio(IDC_PARITY0, 5);
  fields.StopBitsIndex = SelectedRadio(IDC_STOPBITS0, 3);
  return fields;
}

}  // namespace tq4::win32
