// The Qt view of the "Find adapters" dialog. See FindAdaptersDialogView.h.
#include "ui/qt/FindAdaptersDialogView.h"

#include <QListWidget>

#include "platform/Cp1251.h"

namespace tq4::qt {

namespace {

QString FromAnsi(const std::string& text) { return QString::fromStdString(Cp1251ToUtf8(text)); }

}  // namespace

FindAdaptersDialogView::FindAdaptersDialogView(const FindAdaptersSetup& setup, QWidget* parent)
    : QDialog(parent), dialog_(*this, setup) {
  setupUi(this);
  SpinEditFrom->setRange(kFindMin, kFindMax);
  SpinEditTo->setRange(kFindMin, kFindMax);
  SpinEditFrom->setValue(kFindFromDefault);
  SpinEditTo->setValue(kFindToDefault);
  connect(BtnStart, &QPushButton::clicked, this, [this] { dialog_.BtnStartClick(); });
  connect(BtnCancel, &QPushButton::clicked, this, [this] { dialog_.BtnCancelClick(); });
  connect(CheckAllRates, &QCheckBox::toggled, this, [this] { dialog_.AllRatesClick(); });
  connect(BtnUse, &QPushButton::clicked, this, [this] { dialog_.BtnUseClick(); });
  // The current row is the entry selected: the keys move it, and Use
  // follows it.
  connect(ListAdapters, &QListWidget::currentRowChanged, this,
          [this] { dialog_.ListSelectionChanged(); });
  connect(ListAdapters, &QListWidget::itemDoubleClicked, this,
          [this] { dialog_.ListDoubleClick(); });
  // The list shows plainly when it has the focus: the style's dotted ring
  // around the current row is hard to see on the selection's colour.
  ListAdapters->setStyleSheet(
      QStringLiteral("QListWidget:focus { border: 2px solid palette(highlight); }"
                     "QListWidget::item:focus { outline: 1px dashed palette(highlighted-text); }"));
}

TFindChoice FindAdaptersDialogView::Run(QWidget* parent, const FindAdaptersSetup& setup) {
  FindAdaptersDialogView dialog(setup, parent);
  dialog.exec();
  return dialog.dialog_.Choice();
}

void FindAdaptersDialogView::EnableRange(bool on) {
  for (QWidget* w : {static_cast<QWidget*>(LabelFrom), static_cast<QWidget*>(SpinEditFrom),
                     static_cast<QWidget*>(LabelTo), static_cast<QWidget*>(SpinEditTo)}) {
    w->setEnabled(on);
  }
}

void FindAdaptersDialogView::ShowProgress(const std::string& text) {
  LabelProgress->setText(FromAnsi(text));
}

void FindAdaptersDialogView::AddEntry(const std::string& text) {
  ListAdapters->addItem(FromAnsi(text));
}

void FindAdaptersDialogView::SelectEntry(int index) {
  const QSignalBlocker quiet(ListAdapters);
  ListAdapters->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

void FindAdaptersDialogView::OfferUse(bool use) {
  // setDefault makes the button the dialog's own default, which Enter
  // presses wherever the focus is but on another button.
  (use ? BtnUse : BtnStart)->setDefault(true);
  if (use) {
    ListAdapters->setFocus(Qt::OtherFocusReason);
  } else {
    BtnStart->setFocus(Qt::OtherFocusReason);
  }
}

void FindAdaptersDialogView::CloseDialog(bool accepted) {
  if (accepted) {
    QDialog::accept();
  } else {
    QDialog::reject();
  }
}

}  // namespace tq4::qt
