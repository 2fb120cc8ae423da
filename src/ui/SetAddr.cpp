// The network address dialog. See SetAddr.h.
#include "ui/SetAddr.h"

#include <QCoreApplication>
#include <QStyle>

#include "ui/FormFont.h"

namespace tq4 {

std::uint8_t SetAddrState = 0;
std::uint8_t LastNewAddr = 1;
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

int TfrmSetAddr::ExecuteSetAddr(int OldAddr) {
  int result = kCancelled;
  ShowInFront();
  // Qt activates a shown window later, from the event queue; the state of the
  // previous run (2) must not end this loop before that happens.
  SetAddrState = 0;
  LabelInfo1->setText(OldAddr > 255 ? QStringLiteral("?") : QStringLiteral(" "));
  SpinEditOldAddr->setValue(OldAddr & 0xFF);
  SpinEditNewAddr->setValue(LastNewAddr);
  while (SetAddrState != 2) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (SetAddrState == 1) {
      LastNewAddr = static_cast<std::uint8_t>(SpinEditValue(SpinEditNewAddr));
      result = LastNewAddr;
      SetAddrState = 2;
    }
  }
  hide();
  return result;
}

void TfrmSetAddr::BitBtn1Click() { SetAddrState = 1; }
void TfrmSetAddr::BitBtn2Click() { SetAddrState = 2; }
void TfrmSetAddr::FormActivate() { SetAddrState = 0; }
bool TfrmSetAddr::FormCloseQuery() {
  SetAddrState = 2;
  return true;
}
void TfrmSetAddr::FormClose() { SetAddrState = 2; }

}  // namespace tq4
