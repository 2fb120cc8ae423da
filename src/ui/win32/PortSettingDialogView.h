// The COM port settings dialog's Win32 view, from the IDD_PORTSETTING
// template. What it does is PortSettingDialog's (ui/PortSettingDialog.h);
// this class shows TPortSettingFields in its controls and reads them back.
#pragma once

#include "ui/PortSettingDialog.h"
#include "ui/win32/StateDialogView.h"

namespace tq4::win32 {

class PortSettingDialogView : public StateDialogView<tq4::PortSettingDialogView> {
 public:
  // A hidden dialog owned by the window `owner`; with `mainWindow`, the one
  // its COM port command runs.
  PortSettingDialogView(HWND owner, MainWindow* mainWindow);
  ~PortSettingDialogView() override;

  // tq4::PortSettingDialogView.
  void ShowFields(const TPortSettingFields& fields) override;
  void FocusPortName() override;
  TPortSettingFields ReadFields() const override;
  // Stand-ins until the Win32 dialog shows these.
  void ShowPortChoices(const std::vector<TPortChoice>& /*choices*/) override {}
  void ShowItemAvailable(TPortGroup /*group*/, int /*index*/, const std::string& /*why*/) override {
  }

 protected:
  void Created() override;
  bool Command(int id, int code) override;

 private:
  void SelectRadio(int first, int count, int index);
  int SelectedRadio(int first, int count) const;
  // Widens a group's frame and items where this system's font needs it.
  void FitGroups();

  // Declared after the window it uses (the base).
  PortSettingDialog dialog_;
};

}  // namespace tq4::win32
