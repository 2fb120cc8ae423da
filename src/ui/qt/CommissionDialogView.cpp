// The Qt view of the "Commission" dialog. See CommissionDialogView.h.
#include "ui/qt/CommissionDialogView.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/Roster.h"
#include "platform/DateTime.h"
#include "ui/qt/FormFont.h"

namespace tq4::qt {

// The header declares dialog_ after the controls, so they all exist by the time it receives *this
// as its view. The lambda formats the time of each call, not the time the dialog opened.
CommissionDialogView::CommissionDialogView(const CommissionSetup& setup, QWidget* parent)
    : QDialog(parent),
      step_(new QLabel(this)),
      lines_(new QListWidget(this)),
      from_(new QSpinBox(this)),
      label_(new QLineEdit(this)),
      action_(new QPushButton(this)),
      skip_(new QPushButton(QStringLiteral("S&kip this one"), this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)),
      dialog_(
          *this, setup.make, [] { return FormatIso8601(NowWithOffset()); }, setup.hostCancel) {
  setObjectName(QStringLiteral("frmCommission"));
  setWindowTitle(QStringLiteral("Commission"));
  setFont(FormFont(font()));
  resize(480, 340);
  step_->setWordWrap(true);
  // The spin box holds its value within these limits, so FromAddress() cannot return anything
  // outside 0 to 254.
  from_->setRange(0, 254);
  from_->setValue(1);
  from_->setMaximumWidth(from_->sizeHint().width() * 2);
  // Created without a parent: addLayout below hands it to the main layout, which belongs to the
  // dialog.
  auto* fields = new QFormLayout;
  auto* fromLabel = new QLabel(QStringLiteral("&First address to give"), this);
  fromLabel->setBuddy(from_);
  fields->addRow(fromLabel, from_);
  auto* labelLabel = new QLabel(QStringLiteral("&Label"), this);
  labelLabel->setBuddy(label_);
  fields->addRow(labelLabel, label_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(action_);
  buttons->addWidget(skip_);
  buttons->addStretch();
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(step_);
  layout->addLayout(fields);
  layout->addWidget(lines_, 1);
  layout->addLayout(buttons);
  // The main button is the default: Enter takes the next step.
  action_->setDefault(true);
  // Buttons in a QDialog are auto-default, so a focused one would take over Enter. With this off,
  // Enter still presses the main button while Skip or Cancel has the focus.
  skip_->setAutoDefault(false);
  cancel_->setAutoDefault(false);
  setTabOrder(from_, label_);
  setTabOrder(label_, action_);
  setTabOrder(action_, skip_);
  setTabOrder(skip_, cancel_);
  setTabOrder(cancel_, lines_);
  connect(action_, &QPushButton::clicked, this, [this] { dialog_.BtnActionClick(); });
  connect(skip_, &QPushButton::clicked, this, [this] { dialog_.BtnSkipClick(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { dialog_.BtnCancelClick(); });
  // Called once the controls are laid out and connected, since it may call back into this view.
  // The focus is set afterwards so that it overrides a move made by EnableLabel.
  dialog_.Shown();
  action_->setFocus(Qt::OtherFocusReason);
}

// Blocks in exec() until CloseDialog reaches QDialog::reject. Escape by itself only calls the
// override, which passes the request to FormClose, so the dialog can stay open.
void CommissionDialogView::Run(QWidget* parent, const CommissionSetup& setup) {
  CommissionDialogView dialog(setup, parent);
  dialog.exec();
}

void CommissionDialogView::ShowStep(const std::string& text) {
  step_->setText(QString::fromStdString(text));
}

void CommissionDialogView::AddLine(const std::string& text) {
  lines_->addItem(QString::fromStdString(text));
  lines_->scrollToBottom();
}

// Enabling comes before focusing because a disabled widget cannot take the focus. While the label
// field is enabled the focus stays put, so typing is not interrupted.
void CommissionDialogView::ShowAction(const std::string& caption, bool enabled) {
  action_->setText(QString::fromStdString(caption));
  action_->setEnabled(enabled);
  // A button that was disabled lost the focus: Enter goes to it again.
  if (enabled && !label_->isEnabled()) action_->setFocus(Qt::OtherFocusReason);
}

void CommissionDialogView::EnableSkip(bool on) { skip_->setEnabled(on); }

void CommissionDialogView::EnableLabel(bool on) {
  label_->setEnabled(on);
  if (on) label_->setFocus(Qt::OtherFocusReason);
}

// Returns UTF-8 exactly as typed, with surrounding blanks kept; an untouched field gives "".
std::string CommissionDialogView::LabelText() const { return label_->text().toStdString(); }

void CommissionDialogView::ClearLabel() { label_->clear(); }

int CommissionDialogView::FromAddress() const { return from_->value(); }

void CommissionDialogView::EnableFrom(bool on) { from_->setEnabled(on); }

}  // namespace tq4::qt
