// The COM port settings dialog's Qt view: port name, baud rate, data bits,
// parity and stop bits of a port, and a button that closes the port. What it
// does (the run, the clamp, the apply) is PortSettingDialog's
// (ui/PortSettingDialog.h); this class shows TPortSettingFields in its
// controls and reads them back.
#pragma once

#include "ui/PortSettingDialog.h"
#include "ui/qt/StateDialogView.h"
#include "ui_PortSettingDialogView.h"

class QButtonGroup;

namespace tq4::qt {

class PortSettingDialogView : public StateDialogView<tq4::PortSettingDialogView>,
                              public Ui::PortSettingDialogView {
  Q_OBJECT

 public:
  // A hidden dialog; with `mainWindow`, the one its COM port command runs.
  explicit PortSettingDialogView(MainWindow* mainWindow = nullptr, QWidget* parent = nullptr);
  ~PortSettingDialogView() override;

  // What the dialog does.
  PortSettingDialog& Dialog() { return dialog_; }

  // Selected item of a radio group, -1 for none.
  int DataBitsIndex() const;
  int ParityIndex() const;
  int StopBitsIndex() const;

  // tq4::PortSettingDialogView.
  void ShowFields(const TPortSettingFields& fields) override;
  void FocusPortName() override;
  TPortSettingFields ReadFields() const override;
  void ShowPortChoices(const std::vector<TPortChoice>& choices) override;
  void ShowItemAvailable(TPortGroup group, int index, const std::string& why) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QButtonGroup* dataBits_;
  QButtonGroup* parity_;
  QButtonGroup* stopBits_;
  // Declared after the controls it uses.
  PortSettingDialog dialog_;
};

}  // namespace tq4::qt
