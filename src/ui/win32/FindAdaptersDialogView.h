// The Win32 view of the "Find adapters" dialog, from the IDD_FINDADAPTERS
// template, modal like the Qt one: the owner is disabled while it shows.
// What it does is FindAdaptersDialog's (ui/FindAdaptersDialog.h). The scan
// runs inside Start's notification, and the exchange's wait pumps the
// messages, so the dialog paints and Cancel works meanwhile.
#pragma once

#include <windows.h>

#include "ui/FindAdaptersDialog.h"

namespace tq4::win32 {

class FindAdaptersDialogView : public tq4::FindAdaptersDialogView {
 public:
  // Shows the dialog until the user chooses an adapter (returned) or closes
  // it (address -1).
  static TFindChoice Run(HWND owner, const FindAdaptersSetup& setup);

  // tq4::FindAdaptersDialogView.
  void ShowProgress(const std::string& text) override;
  void AddEntry(const std::string& text) override;
  void ClearEntries() override;
  void EnableStart(bool on) override;
  void EnableUse(bool on) override;
  int RangeFrom() const override;
  int RangeTo() const override;
  bool AllRates() const override;
  void EnableRange(bool on) override;
  int SelectedEntry() const override;
  void SelectEntry(int index) override;
  void OfferUse(bool use) override;
  void CloseDialog(bool accepted) override;

 private:
  explicit FindAdaptersDialogView(const FindAdaptersSetup& setup) : dialog_(*this, setup) {}
  static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void Created(HWND dialog);
  void Command(int id, int code);
  // Draws one entry of the list (owner-drawn): the selected entry in the
  // selection's colours while the list has the focus, in the button face's
  // grey when it has not, and the focus rectangle always, so that where the
  // focus is shows at a glance.
  static void DrawEntry(const DRAWITEMSTRUCT& item);
  HWND Item(int id) const { return GetDlgItem(handle_, id); }

  HWND handle_ = nullptr;
  FindAdaptersDialog dialog_;
};

}  // namespace tq4::win32
