// The COM port settings dialog's Win32 view, from the IDD_PORTSETTING
// template. What it does is PortSettingDialog's (ui/PortSettingDialog.h);
// this class shows TPortSettingFields in its controls and reads them back.
#pragma once

#include <array>
#include <string>
#include <vector>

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
  void ShowPortChoices(const std::vector<TPortChoice>& choices) override;
  void ShowItemAvailable(TPortGroup group, int index, const std::string& why) override;

 protected:
  void Created() override;
  bool Command(int id, int code) override;

 private:
  void SelectRadio(int first, int count, int index);
  // Selects the item of combo box `id` whose text is `text` (the current
  // port or rate, marked in its list), or none; the box shows `text`.
  void ShowInCombo(int id, const std::string& text);
  int SelectedRadio(int first, int count) const;
  // Widens a group's frame and items where this system's font needs it.
  void FitGroups();

  // The names of the port list's items (an item shows its label).
  std::vector<std::string> portNames_;
  // The tooltip that says why a greyed item cannot be chosen, and its texts
  // (one tool a greyed item, its id the item's): the five data bits items,
  // then the three stop bits items.
  HWND whyTip_ = nullptr;
  std::array<std::wstring, 8> whyTexts_;
  // Declared after the window it uses (the base).
  PortSettingDialog dialog_;
};

}  // namespace tq4::win32
