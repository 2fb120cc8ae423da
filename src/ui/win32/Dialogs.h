// The Win32 views of the two non-modal dialogs and of the modal "Find
// adapters" dialog, made from the dialog templates of tq4_cfg.rc, and the
// help box. What the dialogs do (their
// state, run, clamps and results) is the window layer's (ui/PortSetting.h,
// ui/SetAddrDialog.h); these classes turn the dialog's activation, close box,
// Escape and buttons into calls of its handlers and show and read the
// controls.
#pragma once

#include <windows.h>

#include <string>

#include "ui/FindAdaptersDialog.h"
#include "ui/PortSetting.h"
#include "ui/SetAddrDialog.h"

namespace tq4::win32 {

// The text of a window or control.
std::wstring WindowText(HWND window);

}  // namespace tq4::win32

namespace tq4::win32 {

// A dialog window from a template, created hidden. Forwards activation and
// closing to the behaviour's handlers; Escape closes like the close box.
template <class Behaviour>
class TWinStateDialog : public Behaviour {
 public:
  TWinStateDialog(const TWinStateDialog&) = delete;
  TWinStateDialog& operator=(const TWinStateDialog&) = delete;
  ~TWinStateDialog() override;

  HWND Handle() const { return handle_; }
  bool DialogShown() const override { return IsWindowVisible(handle_) != FALSE; }
  void CloseDialog() override { SendMessageW(handle_, WM_CLOSE, 0, 0); }

 protected:
  TWinStateDialog(int templateId, HWND owner);

  void ShowDialog() override;
  void HideDialog() override { ShowWindow(handle_, SW_HIDE); }
  void ProcessMessages() override;

  // Binds the window to this object and runs Created; the most derived
  // constructor calls it, so that the window's messages reach a whole object.
  void Attach();
  // Fills the template's controls, once.
  virtual void Created() {}
  // A button or control notification; true when handled.
  virtual bool Command(int id, int code) = 0;
  // WM_CTLCOLOR* of a control; null for the default look.
  virtual HBRUSH ControlColour(HWND /*control*/, HDC /*dc*/) { return nullptr; }

  HWND Item(int id) const { return GetDlgItem(handle_, id); }

 private:
  static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);

  HWND handle_ = nullptr;
};

class TfrmPortSetting : public TWinStateDialog<TPortSettingDialog> {
 public:
  explicit TfrmPortSetting(HWND owner);

 protected:
  void Created() override;
  bool Command(int id, int code) override;
  void ShowFields(const TPortSettingFields& fields) override;
  void FocusPortName() override;
  TPortSettingFields ReadFields() const override;

 private:
  void SelectRadio(int first, int count, int index);
  int SelectedRadio(int first, int count) const;
};

class TfrmSetAddr : public TWinStateDialog<TSetAddrDialog> {
 public:
  explicit TfrmSetAddr(HWND owner);

 protected:
  void Created() override;
  bool Command(int id, int code) override;
  HBRUSH ControlColour(HWND control, HDC dc) override;
  void ShowInfo(const std::string& text) override;
  void ShowOldAddr(int value) override;
  void ShowNewAddr(int value) override;
  void FocusNewAddr() override;
  std::string NewAddrText() const override;

 private:
  // Brings a number typed outside 0..255 into the range in the edit.
  void ClampNewAddr();
};

// The "Find adapters" dialog (ui/FindAdaptersDialog.h), modal like the Qt
// one: the owner is disabled while it shows. The scan runs inside Start's
// notification, and the exchange's wait pumps the messages, so the dialog
// paints and Cancel works meanwhile.
class TfrmFindAdapters : public TFindAdaptersDialog {
 public:
  // Shows the dialog until the user chooses an adapter (its address is
  // returned) or closes it (-1).
  static int Run(HWND owner, DeviceCommands& commands);

 protected:
  void ShowProgress(const std::string& text) override;
  void AddEntry(const std::string& text) override;
  void ClearEntries() override;
  void EnableStart(bool on) override;
  void EnableUse(bool on) override;
  int RangeFrom() const override;
  int RangeTo() const override;
  int SelectedEntry() const override;
  void CloseDialog(bool accepted) override;

 private:
  explicit TfrmFindAdapters(DeviceCommands& commands) : TFindAdaptersDialog(commands) {}
  static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void Created(HWND dialog);
  void Command(int id, int code);
  HWND Item(int id) const { return GetDlgItem(handle_, id); }

  HWND handle_ = nullptr;
};

// The help box: `text` (code page 1251) under the caption "Confirm", with a
// question icon and the buttons Yes, Abort, Retry and Ignore. Modal, like
// the message box it stands for; the answer is not used.
void ShowConfirmBox(HWND owner, const std::string& text);

// The dialogs, created hidden at start-up; null until then.
extern TfrmPortSetting* frmPortSetting;
extern TfrmSetAddr* frmSetAddr;

}  // namespace tq4::win32
