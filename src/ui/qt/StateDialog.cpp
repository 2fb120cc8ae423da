// Qt side of the non-modal dialogs. See StateDialog.h.
#include "ui/qt/StateDialog.h"

namespace tq4 {

void ShowInFront(QDialog& dialog) {
  if (dialog.isMinimized()) dialog.setWindowState(dialog.windowState() & ~Qt::WindowMinimized);
  dialog.show();
  dialog.raise();
  dialog.activateWindow();
}

}  // namespace tq4
