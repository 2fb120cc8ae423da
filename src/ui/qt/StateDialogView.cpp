// Qt side of the non-modal dialogs. See StateDialogView.h.
#include "ui/qt/StateDialogView.h"

namespace tq4::qt {

void ShowInFront(QDialog& dialog) {
  if (dialog.isMinimized()) dialog.setWindowState(dialog.windowState() & ~Qt::WindowMinimized);
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
}

}  // namespace tq4::qt
