// Qt events of the non-modal dialogs mapped onto their form handlers.
#include "ui/StateDialog.h"

#include <QCloseEvent>
#include <QEvent>

namespace tq4 {

void TStateDialog::reject() {
  if (FormCloseQuery()) {
    FormClose();
    hide();
  }
}

void TStateDialog::ShowInFront() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TStateDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
  QDialog::changeEvent(event);
}

void TStateDialog::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

}  // namespace tq4
