// The Qt windows of one run. See Application.h.
#include "ui/qt/Application.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLocale>

#include "app/AppState.h"
#include "ui/qt/MainWindowView.h"
#include "ui/qt/PortSettingDialogView.h"
#include "ui/qt/SetAddrDialogView.h"

// The built-in resources of a static library are registered by name, outside
// any namespace.
static void InitIconResources() { Q_INIT_RESOURCE(icons); }

namespace tq4::qt {

void SetProgramIdentity() {
  InitIconResources();
  QGuiApplication::setDesktopFileName(QStringLiteral("io.tq4.CfgLite"));
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/tq4-cfg-lite-32.png"), QSize(32, 32));
  icon.addFile(QStringLiteral(":/icons/tq4-cfg-lite-128.png"), QSize(128, 128));
  QGuiApplication::setWindowIcon(icon);
}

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
