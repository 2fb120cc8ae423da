// The network address dialog's Qt view: shows a device's current bus address
// and asks for the new one. What it does (the run, the clamp, the result) is
// TSetAddrDialog's; this class shows and reads the spin edits and the label.
#pragma once

#include "ui/SetAddrDialog.h"
#include "ui/qt/SpinEdit.h"
#include "ui/qt/StateDialog.h"
#include "ui_SetAddr.h"

namespace tq4 {

class TfrmSetAddr : public TStateDialog<TSetAddrDialog>, public Ui::TfrmSetAddr {
  Q_OBJECT

 public:
  explicit TfrmSetAddr(QWidget* parent = nullptr);
  ~TfrmSetAddr() override;

 protected:
  void ShowInfo(const std::string& text) override;
  void ShowOldAddr(int value) override;
  void ShowNewAddr(int value) override;
  void FocusNewAddr() override;
  std::string NewAddrText() const override;
};

// The dialog window, created hidden at start-up; null until then.
extern TfrmSetAddr* frmSetAddr;

}  // namespace tq4
