// The Qt windows of one run, created in the program's start-up order
// (ui/StartUp.h), kept out of main.cpp so that tests can start the program
// the same way: StartUp(exePath, windows) with a QApplication in place.
#pragma once

#include <memory>

#include "ui/StartUp.h"

namespace tq4 {

class TForm1;
class TfrmSetAddr;
class TfrmPortSetting;

struct TApplicationWindows : ProgramWindows {
  TApplicationWindows();
  ~TApplicationWindows() override;  // destroys the dialogs, then the main window

  void FixToolkitTextForms() override { FixQtTextForms(); }
  void CreateMainWindow() override;
  void CreateSetAddrDialog() override;
  void CreatePortSettingDialog() override;

  // Step 3 for Qt: the program's and Qt's number forms use ".".
  static void FixQtTextForms();

  std::unique_ptr<TForm1> Form1;
  std::unique_ptr<TfrmSetAddr> frmSetAddr;
  std::unique_ptr<TfrmPortSetting> frmPortSetting;
};

}  // namespace tq4
