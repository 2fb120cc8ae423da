// The Qt windows of one run. See Application.h.
#include "ui/qt/Application.h"

#include <QLocale>

#include "app/AppState.h"
#include "ui/qt/MainWindowView.h"
#include "ui/qt/PortSettingDialogView.h"
#include "ui/qt/SetAddrDialogView.h"

namespace tq4::qt {

ApplicationWindows::ApplicationWindows() = default;

ApplicationWindows::~ApplicationWindows() {
  PortSettingDialog.reset();
  SetAddrDialog.reset();
  MainWindow.reset();
}

void ApplicationWindows::FixQtTextForms() {
  FixTextForms();
  QLocale::setDefault(QLocale::c());
}

void ApplicationWindows::CreateMainWindow() {
  MainWindow = std::make_unique<MainWindowView>(AppState);
}

void ApplicationWindows::CreateSetAddrDialog() {
  SetAddrDialog = std::make_unique<SetAddrDialogView>(&MainWindow->Layer());
}

void ApplicationWindows::CreatePortSettingDialog() {
  PortSettingDialog = std::make_unique<PortSettingDialogView>(&MainWindow->Layer());
}

}  // namespace tq4::qt
