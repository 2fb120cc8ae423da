// The network address dialog: shows a device's current bus address and asks
// for the new one.
//
// The dialog is not modal. ExecuteSetAddr shows it and pumps the application's
// messages on the main thread until SetAddrState says the user has finished;
// the main window stays usable and its timer keeps ticking meanwhile.
#pragma once

#include <cstdint>

#include "ui/SpinEdit.h"
#include "ui/StateDialog.h"
#include "ui_SetAddr.h"

namespace tq4 {

// State of the running dialog: 0 running, 1 accept pressed, 2 finished.
// 0 when the program starts.
extern std::uint8_t SetAddrState;
// The new address chosen last, offered again at the next run; 1 at start and
// never stored in the settings.
extern std::uint8_t LastNewAddr;

class TfrmSetAddr : public TStateDialog, public Ui::TfrmSetAddr {
  Q_OBJECT

 public:
  // What ExecuteSetAddr returns when the user cancels or closes the dialog.
  static constexpr int kCancelled = 65535;

  explicit TfrmSetAddr(QWidget* parent = nullptr);
  ~TfrmSetAddr() override;

  // Shows the dialog with the device's address `OldAddr` (0..255, or above 255
  // when it could not be read, which shows as 255 marked "?") and returns the
  // new address 0..255, or kCancelled.
  int ExecuteSetAddr(int OldAddr);

  // Handlers: each only sets SetAddrState.
  void BitBtn1Click();
  void BitBtn2Click();
  void FormActivate() override;
  // Closing stays allowed; returns true.
  bool FormCloseQuery() override;
  void FormClose() override;
};

// The dialog window, created hidden at start-up; null until then.
extern TfrmSetAddr* frmSetAddr;

}  // namespace tq4
