// The Qt view of the "Find adapters" dialog. See FindAdapters.h.
#include "ui/qt/FindAdapters.h"

#include <QListWidget>

#include "platform/Cp1251.h"

namespace tq4 {

namespace {

// The texts are code page 1251 bytes, while QString::fromStdString reads UTF-8, so Cyrillic
// letters would be garbled without the conversion.
QString FromAnsi(const std::string& text) { return QString::fromStdString(Cp1251ToUtf8(text)); }

}  // namespace

TfrmFindAdapters::TfrmFindAdapters(DeviceCommands& commands, QWidget* parent)
    : QDialog(parent), TFindAdaptersDialog(commands) {
  setupUi(this);
  // The ranges come before the values because a spin box clamps setValue to its current range,
  // which is 0 to 99 until changed.
  SpinEditFrom->setRange(kFindMin, kFindMax);
  SpinEditTo->setRange(kFindMin, kFindMax);
  SpinEditFrom->setValue(kFindFromDefault);
  SpinEditTo->setValue(kFindToDefault);
  connect(BtnStart, &QPushButton::clicked, this, [this] { BtnStartClick(); });
  connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
  connect(BtnUse, &QPushButton::clicked, this, [this] { BtnUseClick(); });
  connect(ListAdapters, &QListWidget::itemSelectionChanged, this,
          [this] { ListSelectionChanged(); });
  connect(ListAdapters, &QListWidget::itemDoubleClicked, this, [this] { ListDoubleClick(); });
}

// exec() blocks in its own event loop until the dialog closes. The dialog lives on the stack, so
// the choice is read before it is destroyed; a negative result tells the caller to keep the
// configured address.
int TfrmFindAdapters::Run(QWidget* parent, DeviceCommands& commands) {
  TfrmFindAdapters dialog(commands, parent);
  dialog.exec();
  return dialog.Chosen();
}

void TfrmFindAdapters::ShowProgress(const std::string& text) {
  LabelProgress->setText(FromAnsi(text));
}

void TfrmFindAdapters::AddEntry(const std::string& text) { ListAdapters->addItem(FromAnsi(text)); }

void TfrmFindAdapters::CloseDialog(bool accepted) {
  if (accepted) {
    QDialog::accept();
  } else {
    // The qualified call bypasses the class's own reject() override, so closing from here does not
    // run that handler again.
    QDialog::reject();
  }
}

}  // namespace tq4
