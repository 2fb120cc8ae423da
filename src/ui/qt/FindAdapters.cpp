// The "Find adapters" dialog. See FindAdapters.h.
#include "ui/qt/FindAdapters.h"

#include <QCloseEvent>
#include <QListWidget>

#include "platform/Cp1251.h"

namespace tq4 {

namespace {

constexpr int kAddressRole = Qt::UserRole;

QString FromAnsi(const std::string& text) { return QString::fromStdString(Cp1251ToUtf8(text)); }

}  // namespace

TfrmFindAdapters::TfrmFindAdapters(DeviceCommands& commands, QWidget* parent)
    : QDialog(parent), commands_(commands) {
  setupUi(this);
  connect(BtnStart, &QPushButton::clicked, this, [this] { BtnStartClick(); });
  connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
  connect(BtnUse, &QPushButton::clicked, this, [this] { BtnUseClick(); });
  connect(ListAdapters, &QListWidget::itemSelectionChanged, this, [this] {
    BtnUse->setEnabled(!scanning_ && AddressOf(ListAdapters->currentItem()) >= 0);
  });
  connect(ListAdapters, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    if (!scanning_ && AddressOf(item) >= 0) BtnUseClick();
  });
}

int TfrmFindAdapters::Run(QWidget* parent, DeviceCommands& commands) {
  TfrmFindAdapters dialog(commands, parent);
  dialog.exec();
  return dialog.Chosen();
}

void TfrmFindAdapters::BtnStartClick() {
  if (scanning_) return;
  scanning_ = true;
  cancel_ = false;
  ListAdapters->clear();
  BtnStart->setEnabled(false);
  BtnUse->setEnabled(false);
  TScanRequest request;
  request.from = static_cast<std::uint8_t>(SpinEditFrom->value());
  request.to = static_cast<std::uint8_t>(SpinEditTo->value());
  request.Cancelled = [this] { return cancel_; };
  request.OnStep = [this](const TScanStep& step) {
    LabelProgress->setText(FromAnsi(ScanProgressText(step)));
    if (!step.probe.Answers()) return;
    auto* item = new QListWidgetItem(FromAnsi(ScanLine(step.probe)), ListAdapters);
    item->setData(kAddressRole, step.probe.outcome == TProbe::Found ? int{step.probe.address} : -1);
  };
  const TScanResult result = commands_.ScanAdapters(request);
  LabelProgress->setText(FromAnsi(ScanSummary(result)));
  scanning_ = false;
  BtnStart->setEnabled(true);
  BtnUse->setEnabled(AddressOf(ListAdapters->currentItem()) >= 0);
}

void TfrmFindAdapters::BtnCancelClick() {
  if (scanning_) {
    cancel_ = true;
  } else {
    QDialog::reject();
  }
}

void TfrmFindAdapters::BtnUseClick() {
  const int address = AddressOf(ListAdapters->currentItem());
  if (scanning_ || address < 0) return;
  chosen_ = address;
  accept();
}

void TfrmFindAdapters::closeEvent(QCloseEvent* event) {
  // Closing ends a running scan; the dialog goes once the scan has returned.
  cancel_ = true;
  QDialog::closeEvent(event);
}

void TfrmFindAdapters::reject() {
  cancel_ = true;
  QDialog::reject();
}

int TfrmFindAdapters::AddressOf(const QListWidgetItem* item) {
  return item == nullptr ? -1 : item->data(kAddressRole).toInt();
}

}  // namespace tq4
