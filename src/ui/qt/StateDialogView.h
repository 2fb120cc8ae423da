// Base of the two non-modal Qt dialogs. It gives the dialog's run
// (ui/StateDialog.h) Qt's showing, hiding and message processing, and turns
// Qt's activation, close box and Escape key into calls of the dialog's
// handlers, so each dialog only fills and reads its controls. `View` is the
// dialog's view interface (PortSettingDialogView, SetAddrDialogView).
#pragma once

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>

#include "ui/StateDialog.h"

namespace tq4::qt {

// Shows `dialog` in front of the others: a minimised dialog is restored
// first, since a run shown minimised would wait for a window the user cannot
// see.
void ShowInFront(QDialog& dialog);

template <class View>
class StateDialogView : public QDialog, public View {
 public:
  explicit StateDialogView(QWidget* parent = nullptr) : QDialog(parent) {}

  bool DialogShown() const override { return isVisible(); }
  void CloseDialog() override { close(); }
  void ShowDialog() override { ShowInFront(*this); }
  void HideDialog() override { hide(); }
  void ProcessMessages() override {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

  // Escape closes the dialog like its close box (QDialog's slot).
  void reject() override {
    if (behaviour_ == nullptr || behaviour_->FormCloseQuery()) {
      if (behaviour_ != nullptr) behaviour_->FormClose();
      hide();
    }
  }

 protected:
  // The dialog's behaviour, a member of the derived class: set by its
  // constructor once the member exists, cleared by its destructor.
  void SetBehaviour(StateDialog* behaviour) { behaviour_ = behaviour; }

  void changeEvent(QEvent* event) override {
    if (behaviour_ != nullptr && event->type() == QEvent::ActivationChange && isActiveWindow()) {
      behaviour_->FormActivate();
    }
    QDialog::changeEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    if (behaviour_ != nullptr) {
      if (!behaviour_->FormCloseQuery()) {
        event->ignore();
        return;
      }
      behaviour_->FormClose();
    }
    event->accept();
  }

 private:
  StateDialog* behaviour_ = nullptr;
};

}  // namespace tq4::qt
