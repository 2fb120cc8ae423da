// The Win32 view of the "Commission" dialog, from the IDD_COMMISSION
// template, modal: the owner is disabled while it shows. What it does is
// CommissionDialog's (ui/CommissionDialog.h). Each step runs inside the main
// button's notification, and the exchange's wait pumps the messages, so the
// dialog paints and Cancel works meanwhile.
#pragma once

#include <windows.h>

#include "ui/CommissionDialog.h"

namespace tq4::win32 {

class CommissionDialogView : public tq4::CommissionDialogView {
 public:
  // Shows the dialog until the user closes it.
  static void Run(HWND owner, const CommissionSetup& setup);

  // tq4::CommissionDialogView.
  void ShowStep(const std::string& text) override;
  void AddLine(const std::string& text) override;
  void ShowAction(const std::string& caption, bool enabled) override;
  void EnableSkip(bool on) override;
  void EnableLabel(bool on) override;
  std::string LabelText() const override;
  void ClearLabel() override;
  int FromAddress() const override;
  void EnableFrom(bool on) override;
  void CloseDialog() override;

 private:
  explicit CommissionDialogView(const CommissionSetup& setup);
  static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void Command(int id, int code);
  HWND Item(int id) const { return GetDlgItem(handle_, id); }

  HWND handle_ = nullptr;
  CommissionDialog dialog_;
};

}  // namespace tq4::win32
