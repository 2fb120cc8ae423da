// The network address dialog's Qt view: shows a device's current bus address
// and asks for the new one. What it does (the run, the clamp, the result) is
// SetAddrDialog's (ui/SetAddrDialog.h); this class shows and reads the spin
// edits and the label.
#pragma once

#include "ui/SetAddrDialog.h"
#include "ui/qt/SpinEdit.h"
#include "ui/qt/StateDialogView.h"
#include "ui_SetAddrDialogView.h"

namespace tq4::qt {

class SetAddrDialogView : public StateDialogView<tq4::SetAddrDialogView>,
                          public Ui::SetAddrDialogView {
  Q_OBJECT

 public:
  // A hidden dialog; with `mainWindow`, the one its address command runs.
  explicit SetAddrDialogView(MainWindow* mainWindow = nullptr, QWidget* parent = nullptr);
  ~SetAddrDialogView() override;

  // What the dialog does.
  SetAddrDialog& Dialog() { return dialog_; }

  // tq4::SetAddrDialogView.
  void ShowInfo(const std::string& text) override;
  void ShowOldAddr(int value) override;
  void ShowNewAddr(int value) override;
  void FocusNewAddr() override;
  std::string NewAddrText() const override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Declared after the controls it uses.
  SetAddrDialog dialog_;
};

}  // namespace tq4::qt
