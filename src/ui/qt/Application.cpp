// The Qt windows of one run. See Application.h.
#include "ui/qt/Application.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QPixmap>

#include "app/AppState.h"
#include "ui/qt/IconPixels.h"
#include "ui/qt/MainWindowView.h"
#include "ui/qt/PortSettingDialogView.h"
#include "ui/qt/SetAddrDialogView.h"
#include "ui/qt/StyleIcons.h"

namespace tq4::qt {

void SetProgramIdentity() {
  QGuiApplication::setDesktopFileName(QStringLiteral("io.tq4.CfgLite"));
  // The pictures are built in as pixels: nothing is decoded or looked up.
  QIcon icon;
  // Each picture becomes one pixmap of the same icon, and Qt picks the best fitting size wherever
  // the icon is shown.
  for (const icon_pixels::Picture& picture : icon_pixels::kPictures) {
    // QImage only wraps the pixel array here. With no stride given it expects rows aligned to 32
    // bits, which four bytes per pixel always meet.
    const QImage image(reinterpret_cast<const uchar*>(picture.Pixels), picture.Width,
                       picture.Height, QImage::Format_ARGB32_Premultiplied);
    icon.addPixmap(QPixmap::fromImage(image));
  }
  QGuiApplication::setWindowIcon(icon);
}

ApplicationWindows::ApplicationWindows() = default;

ApplicationWindows::~ApplicationWindows() {
  // The dialogs were built on the main window's Layer(), so they go before it. Resetting a null
  // pointer does nothing, so windows that were not created need no check.
  PortSettingDialog.reset();
  SetAddrDialog.reset();
  MainWindow.reset();
}

void ApplicationWindows::FixQtTextForms() {
  FixTextForms();
  QLocale::setDefault(QLocale::c());
}

void ApplicationWindows::CreateMainWindow() {
  DeferStyleIcons();
  MainWindow = std::make_unique<MainWindowView>(AppState);
}

void ApplicationWindows::CreateSetAddrDialog() {
  // Dereferences MainWindow, so CreateMainWindow must have run first; the port dialog has the same
  // need.
  SetAddrDialog = std::make_unique<SetAddrDialogView>(&MainWindow->Layer());
}

void ApplicationWindows::CreatePortSettingDialog() {
  PortSettingDialog = std::make_unique<PortSettingDialogView>(&MainWindow->Layer());
}

}  // namespace tq4::qt
