// Base of the two non-modal Qt dialogs. The dialog's behaviour (its state,
// its run, its handlers) comes from the window layer (`Behaviour`, a
// StateDialog); this class turns Qt's activation, close box and Escape key
// into calls of its handlers and gives the run Qt's showing, hiding and
// message processing, so each dialog only fills and reads its controls.
#pragma once

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>

namespace tq4 {

// Shows `dialog` in front of the others: a minimised dialog is restored
// first, since a run shown minimised would wait for a window the user cannot
// see.
void ShowInFront(QDialog& dialog);

template <class Behaviour>
class TStateDialog : public QDialog, public Behaviour {
 public:
  explicit TStateDialog(QWidget* parent = nullptr) : QDialog(parent) {}

  bool DialogShown() const override { return isVisible(); }
  void CloseDialog() override { close(); }

  // Escape closes the dialog like its close box (QDialog's slot).
  void reject() override {
    if (this->FormCloseQuery()) {
      this->FormClose();
      hide();
    }
  }

 protected:
  void ShowDialog() override { ShowInFront(*this); }
  void HideDialog() override { hide(); }
  void ProcessMessages() override {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) this->FormActivate();
    QDialog::changeEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    if (!this->FormCloseQuery()) {
      event->ignore();
      return;
    }
    this->FormClose();
    event->accept();
  }
};

}  // namespace tq4
