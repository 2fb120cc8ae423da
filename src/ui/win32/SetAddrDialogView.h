// The network address dialog's Win32 view, from the IDD_SETADDR template.
// What it does is SetAddrDialog's (ui/SetAddrDialog.h); this class shows and
// reads the two spin edits and the info label.
#pragma once

#include "ui/SetAddrDialog.h"
#include "ui/win32/StateDialogView.h"

namespace tq4::win32 {

class SetAddrDialogView : public StateDialogView<tq4::SetAddrDialogView> {
 public:
  // A hidden dialog owned by the window `owner`; with `mainWindow`, the one
  // its address command runs.
  SetAddrDialogView(HWND owner, MainWindow* mainWindow);
  ~SetAddrDialogView() override;

  // tq4::SetAddrDialogView.
  void ShowInfo(const std::string& text) override;
  void ShowOldAddr(int value) override;
  void ShowNewAddr(int value) override;
  void FocusNewAddr() override;
  std::string NewAddrText() const override;

 protected:
  void Created() override;
  bool Command(int id, int code) override;
  HBRUSH ControlColour(HWND control, HDC dc) override;

 private:
  // Brings a number typed outside 0..255 into the range in the edit.
  void ClampNewAddr();

  // Declared after the window it uses (the base).
  SetAddrDialog dialog_;
};

}  // namespace tq4::win32
