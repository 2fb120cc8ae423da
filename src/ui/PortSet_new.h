// The COM port settings dialog: port name, baud rate, data bits, parity and
// stop bits of a port, and a button that closes the port.
//
// The dialog is not modal. ExecutePortSetting shows it and pumps the
// application's messages on the main thread until PortSettingState says the
// user has finished; the main window stays usable meanwhile, its timer keeps
// ticking, and the dialog may even be run again, nested, from its menu item.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/StateDialog.h"
#include "ui_PortSet_new.h"

class QButtonGroup;

namespace tq4 {

class TPort;

// State of the running dialog: 0 running, 1 OK pressed (settings to apply),
// 2 finished, 3 Close Port pressed. 0 when the program starts; keeps its last
// value between runs.
extern std::uint8_t PortSettingState;

class TfrmPortSetting : public TStateDialog, public Ui::TfrmPortSetting {
  Q_OBJECT

 public:
  explicit TfrmPortSetting(QWidget* parent = nullptr);
  ~TfrmPortSetting() override;

  // Shows the dialog for `Port`, runs it until OK, Cancel or closing, and hides
  // it. OK applies the controls to the port (an open port is reopened with
  // them); Close Port closes the port at once.
  void ExecutePortSetting(TPort& Port);
  // Copies the port's settings into the controls.
  void FillPortSetting(TPort& Port);
  // Copies the controls into the port's settings; an open port is reopened.
  void ApplyPortSetting(TPort& Port);

  // Handlers: each only sets PortSettingState.
  void BitOKClick();
  void BitBtnCancelClick();
  void BitBtnClosePortClick();
  void FormActivate() override;
  // Closing stays allowed; returns true.
  bool FormCloseQuery() override;
  void FormClose() override;

  // Selected item of a radio group, -1 for none.
  int DataBitsIndex() const;
  int ParityIndex() const;
  int StopBitsIndex() const;

 private:
  QButtonGroup* dataBits_;
  QButtonGroup* parity_;
  QButtonGroup* stopBits_;
};

// The dialog window, created hidden at start-up; null until then.
extern TfrmPortSetting* frmPortSetting;

}  // namespace tq4
