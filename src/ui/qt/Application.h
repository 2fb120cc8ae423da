// The Qt windows of one run, created in the program's start-up order
// (ui/StartUp.h), kept out of main.cpp so that tests can start the program
// the same way: StartUp(exePath, windows) with a QApplication in place.
#pragma once

#include <memory>

#include "ui/StartUp.h"

namespace tq4::qt {

class MainWindowView;
class PortSettingDialogView;
class SetAddrDialogView;

// What ties the program's windows to their menu entry, and their icon, which
// is built into the program (no icon theme is searched: that made thousands
// of file look-ups at start-up where no theme cache exists). Called once the
// QApplication exists.
void SetProgramIdentity();

class ApplicationWindows : public ProgramWindows {
 public:
  ApplicationWindows();
  ~ApplicationWindows() override;  // destroys the dialogs, then the main window

  void FixToolkitTextForms() override { FixQtTextForms(); }
  void CreateMainWindow() override;
  void CreateSetAddrDialog() override;
  void CreatePortSettingDialog() override;

  // Step 3 for Qt: the program's and Qt's number forms use ".".
  static void FixQtTextForms();

  // Null until start-up creates them.
  std::unique_ptr<MainWindowView> MainWindow;
  std::unique_ptr<SetAddrDialogView> SetAddrDialog;
  std::unique_ptr<PortSettingDialogView> PortSettingDialog;
};

}  // namespace tq4::qt
