// The Qt view of the "Commission" dialog. What it does (the steps, cancel,
// the labels) is CommissionDialog's (ui/CommissionDialog.h); this class
// forwards the buttons and closing to its handlers and shows what it says.
#pragma once

#include <QDialog>

#include "ui/CommissionDialog.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace tq4::qt {

class CommissionDialogView : public QDialog, public tq4::CommissionDialogView {
  Q_OBJECT

 public:
  CommissionDialogView(const CommissionSetup& setup, QWidget* parent = nullptr);

  // Shows the dialog until the user closes it.
  static void Run(QWidget* parent, const CommissionSetup& setup);

  CommissionDialog& Dialog() { return dialog_; }

  // tq4::CommissionDialogView.
  void ShowStep(const std::string& text) override;
  void AddLine(const std::string& text) override;
  void ShowAction(const std::string& caption, bool enabled) override;
  void EnableSkip(bool on) override;
  void EnableLabel(bool on) override;
  std::string LabelText() const override;
  void ClearLabel() override;
  int FromAddress() const override;
  void EnableFrom(bool on) override;
  void CloseDialog() override { QDialog::reject(); }

 protected:
  // Escape and the close box.
  void reject() override { dialog_.FormClose(); }

 private:
  QLabel* step_;
  QListWidget* lines_;
  QSpinBox* from_;
  QLineEdit* label_;
  QPushButton* action_;
  QPushButton* skip_;
  QPushButton* cancel_;
  // Declared after the controls it uses.
  CommissionDialog dialog_;
};

}  // namespace tq4::qt
