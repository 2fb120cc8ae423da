// Base of the two non-modal dialogs. Each dialog keeps its progress in a
// one-byte state of its own unit and sets it from its activate and close
// handlers; this class turns Qt's activation, close box and Escape key into
// calls of those handlers, so each dialog only says what its handlers do.
#pragma once

#include <QDialog>

namespace tq4 {

class TStateDialog : public QDialog {
 public:
  explicit TStateDialog(QWidget* parent = nullptr) : QDialog(parent) {}

  // The window became the active one.
  virtual void FormActivate() = 0;
  // Asked before the window closes; false keeps it open.
  virtual bool FormCloseQuery() = 0;
  // The window closes.
  virtual void FormClose() = 0;

  // Escape closes the dialog like its close box (QDialog's slot).
  void reject() override;

  // Shows the dialog in front of the others: a minimised dialog is restored
  // first, since a run shown minimised would wait for a window the user
  // cannot see.
  void ShowInFront();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace tq4
