// The COM port settings dialog's Qt view: port name, baud rate, data bits,
// parity and stop bits of a port, and a button that closes the port. What it
// does (the run, the clamp, the apply) is TPortSettingDialog's; this class
// shows TPortSettingFields in its controls and reads them back.
#pragma once

#include "ui/PortSetting.h"
#include "ui/qt/StateDialog.h"
#include "ui_PortSet_new.h"

class QButtonGroup;

namespace tq4 {

class TfrmPortSetting : public TStateDialog<TPortSettingDialog>, public Ui::TfrmPortSetting {
  Q_OBJECT

 public:
  explicit TfrmPortSetting(QWidget* parent = nullptr);
  ~TfrmPortSetting() override;

  // Selected item of a radio group, -1 for none.
  int DataBitsIndex() const;
  int ParityIndex() const;
  int StopBitsIndex() const;

 protected:
  void ShowFields(const TPortSettingFields& fields) override;
  void FocusPortName() override;
  TPortSettingFields ReadFields() const override;

 private:
  QButtonGroup* dataBits_;
  QButtonGroup* parity_;
  QButtonGroup* stopBits_;
};

// The dialog window, created hidden at start-up; null until then.
extern TfrmPortSetting* frmPortSetting;

}  // namespace tq4
