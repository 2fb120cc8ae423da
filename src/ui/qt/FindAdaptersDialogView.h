// The Qt view of the "Find adapters" dialog. What it does (the scan's run,
// cancel, the list's addresses, which buttons are enabled, the choice) is
// FindAdaptersDialog's (ui/FindAdaptersDialog.h); this class forwards the
// buttons, the list and closing to its handlers and shows what it says.
#pragma once

#include <QDialog>

#include "ui/FindAdaptersDialog.h"
#include "ui_FindAdaptersDialogView.h"

namespace tq4::qt {

class FindAdaptersDialogView : public QDialog,
                               public Ui::FindAdaptersDialogView,
                               public tq4::FindAdaptersDialogView {
  Q_OBJECT

 public:
  FindAdaptersDialogView(const FindAdaptersSetup& setup, QWidget* parent = nullptr);

  // Shows the dialog until the user chooses an adapter (returned) or closes
  // it (address -1).
  static TFindChoice Run(QWidget* parent, const FindAdaptersSetup& setup);

  // What the dialog does.
  FindAdaptersDialog& Dialog() { return dialog_; }

  // tq4::FindAdaptersDialogView.
  void ShowProgress(const std::string& text) override;
  void AddEntry(const std::string& text) override;
  void ClearEntries() override { ListAdapters->clear(); }
  void EnableStart(bool on) override { BtnStart->setEnabled(on); }
  void EnableUse(bool on) override { BtnUse->setEnabled(on); }
  int RangeFrom() const override { return SpinEditFrom->value(); }
  int RangeTo() const override { return SpinEditTo->value(); }
  bool AllRates() const override { return CheckAllRates->isChecked(); }
  void EnableRange(bool on) override;
  int SelectedEntry() const override { return ListAdapters->currentRow(); }
  void SelectEntry(int index) override;
  void OfferUse(bool use) override;
  void CloseDialog(bool accepted) override;

 protected:
  // Escape and the close box (QDialog's closeEvent rejects).
  void reject() override { dialog_.FormClose(); }

 private:
  // Declared after the controls it uses.
  FindAdaptersDialog dialog_;
};

}  // namespace tq4::qt
