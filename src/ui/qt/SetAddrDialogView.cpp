// The network address dialog's Qt view. See SetAddrDialogView.h.
#include "ui/qt/SetAddrDialogView.h"

#include <QShowEvent>
#include <QStyle>

#include "ui/FormDesign.h"
#include "ui/qt/FormFont.h"
#include "ui/qt/MainWindowView.h"
#include "ui/qt/ScreenFit.h"

namespace tq4::qt {

namespace {

// Sets a widget's colour `role` in every colour group.
void SetColour(QWidget* widget, QPalette::ColorRole role, TColour colour) {
  QPalette palette = widget->palette();
  palette.setColor(role, ToQColor(colour));
  widget->setPalette(palette);
}

}  // namespace

SetAddrDialogView::SetAddrDialogView(MainWindow* mainWindow, QWidget* parent)
    : StateDialogView(parent), dialog_(*this, mainWindow) {
  SetBehaviour(&dialog_);
  setupUi(this);
  // The form gives the client area; the outer size comes with the frame the
  // window system adds.
  move(kSetAddrPlace.Left, kSetAddrPlace.Top);
  setFont(FormFont(font()));
  for (QLabel* label : {Label1, LabelInfo1, Label2}) label->adjustSize();
  SetColour(Label1, QPalette::WindowText, kOldAddrText);
  SetColour(SpinEditOldAddr, QPalette::Text, kOldAddrText);
  SetColour(StaticText1, QPalette::WindowText, kWarningText);
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  connect(BitBtn1, &QPushButton::clicked, this, [this] { dialog_.BitBtn1Click(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { dialog_.BitBtn2Click(); });
}

SetAddrDialogView::~SetAddrDialogView() { SetBehaviour(nullptr); }

void SetAddrDialogView::ShowInfo(const std::string& text) {
  LabelInfo1->setText(QString::fromStdString(text));
}
void SetAddrDialogView::ShowOldAddr(int value) { SpinEditOldAddr->setValue(value); }
void SetAddrDialogView::ShowNewAddr(int value) { SpinEditNewAddr->setValue(value); }
void SetAddrDialogView::FocusNewAddr() {
  SpinEditNewAddr->setFocus(Qt::OtherFocusReason);
  SpinEditNewAddr->selectAll();
}
std::string SetAddrDialogView::NewAddrText() const { return SpinEditNewAddr->text().toStdString(); }

void SetAddrDialogView::showEvent(QShowEvent* event) {
  StateDialogView::showEvent(event);
  if (!event->spontaneous()) PlaceOverMainWindow(this);
}

}  // namespace tq4::qt
