// The network address dialog's Qt view. See SetAddr.h.
#include "ui/qt/SetAddr.h"

#include <QStyle>

#include "ui/qt/FormFont.h"

namespace tq4 {

TfrmSetAddr* frmSetAddr = nullptr;

TfrmSetAddr::TfrmSetAddr(QWidget* parent) : TStateDialog(parent) {
  setupUi(this);
  // The form gives the client area; the outer size 208 x 161 comes with the
  // frame the window system adds.
  move(637, 110);
  setFont(FormFont(font()));
  for (QLabel* label : {Label1, LabelInfo1, Label2}) label->adjustSize();
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
}

TfrmSetAddr::~TfrmSetAddr() {
  if (frmSetAddr == this) frmSetAddr = nullptr;
}

void TfrmSetAddr::ShowInfo(const std::string& text) {
  LabelInfo1->setText(QString::fromStdString(text));
}
void TfrmSetAddr::ShowOldAddr(int value) { SpinEditOldAddr->setValue(value); }
void TfrmSetAddr::ShowNewAddr(int value) { SpinEditNewAddr->setValue(value); }
void TfrmSetAddr::FocusNewAddr() {
  SpinEditNewAddr->setFocus(Qt::OtherFocusReason);
  SpinEditNewAddr->selectAll();
}
std::string TfrmSetAddr::NewAddrText() const { return SpinEditNewAddr->text().toStdString(); }

}  // namespace tq4
