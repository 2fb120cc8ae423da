// The COM port settings dialog's Qt view. See PortSet_new.h.
#include "ui/qt/PortSet_new.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>

#include "port/Port_new.h"
#include "port/SerialDeviceList.h"
#include "ui/qt/FormFont.h"

namespace tq4 {

TfrmPortSetting* frmPortSetting = nullptr;

namespace {

// Collects the radio buttons of a group box, in the order of their items, into
// an exclusive button group whose ids are the item indexes.
QButtonGroup* MakeGroup(QWidget* owner, std::initializer_list<QRadioButton*> items) {
  auto* group = new QButtonGroup(owner);
  int id = 0;
  for (QRadioButton* item : items) group->addButton(item, id++);
  return group;
}

// Selects item `index` of a group (RadioItemIndex).
void SelectItem(QButtonGroup* group, int index) {
  index = RadioItemIndex(index, static_cast<int>(group->buttons().size()));
  if (index < 0) {
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons()) b->setChecked(false);
    group->setExclusive(true);
    return;
  }
  group->button(index)->setChecked(true);
}

}  // namespace

TfrmPortSetting::TfrmPortSetting(QWidget* parent) : TStateDialog(parent) {
  setupUi(this);
  // Fixed dialog border: no resizing, no minimise or maximise button, a close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(262, 137);
  move(196, 347);
  setFont(FormFont(font()));

  dataBits_ = MakeGroup(this, {RadioGrpDataBitsItem0, RadioGrpDataBitsItem1, RadioGrpDataBitsItem2,
                               RadioGrpDataBitsItem3, RadioGrpDataBitsItem4});
  parity_ = MakeGroup(this, {RadioGrpParityItem0, RadioGrpParityItem1, RadioGrpParityItem2,
                             RadioGrpParityItem3, RadioGrpParityItem4});
  stopBits_ =
      MakeGroup(this, {RadioGrpStopBitsItem0, RadioGrpStopBitsItem1, RadioGrpStopBitsItem2});

  // The four fixed names, then the serial devices this machine has; any
  // other name or path may still be typed.
  ComboBoxCOM->clear();
  for (const std::string& name : PortNameItems(ListSerialDevices())) {
    ComboBoxCOM->addItem(QString::fromStdString(name));
  }
  ComboBoxBAUD->clear();
  for (const char* baud : kBaudItems) ComboBoxBAUD->addItem(QString::fromLatin1(baud));
  ComboBoxCOM->setCurrentText(QStringLiteral("COM1"));
  // Long device paths need a wider drop-down than the 65-pixel box.
  ComboBoxCOM->view()->setMinimumWidth(ComboBoxCOM->view()->sizeHintForColumn(0) + 8);
  ComboBoxCOM->setInsertPolicy(QComboBox::NoInsert);
  ComboBoxBAUD->setInsertPolicy(QComboBox::NoInsert);

  BitOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  BitBtnCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

  connect(BitOK, &QPushButton::clicked, this, [this] { BitOKClick(); });
  connect(BitBtnCancel, &QPushButton::clicked, this, [this] { BitBtnCancelClick(); });
  connect(BitBtnClosePort, &QPushButton::clicked, this, [this] { BitBtnClosePortClick(); });
}

TfrmPortSetting::~TfrmPortSetting() {
  if (frmPortSetting == this) frmPortSetting = nullptr;
}

void TfrmPortSetting::ShowFields(const TPortSettingFields& fields) {
  ComboBoxCOM->setCurrentText(QString::fromStdString(fields.PortName));
  ComboBoxBAUD->setCurrentText(QString::fromStdString(fields.BaudText));
  SelectItem(dataBits_, fields.DataBitsIndex);
  SelectItem(parity_, fields.ParityIndex);
  SelectItem(stopBits_, fields.StopBitsIndex);
  CheckBoxRTSCTS->setChecked(false);
  CheckBoxRTSCTS->setEnabled(false);
  CheckBoxXonXoff->setChecked(false);
  CheckBoxXonXoff->setEnabled(false);
  BitBtnClosePort->setEnabled(fields.ClosePortEnabled);
}

void TfrmPortSetting::FocusPortName() {
  ComboBoxCOM->setFocus(Qt::OtherFocusReason);
  ComboBoxCOM->lineEdit()->selectAll();
}

TPortSettingFields TfrmPortSetting::ReadFields() const {
  TPortSettingFields fields;
  fields.PortName = ComboBoxCOM->currentText().toStdString();
  fields.BaudText = ComboBoxBAUD->currentText().toStdString();
  fields.DataBitsIndex = DataBitsIndex();
  fields.ParityIndex = ParityIndex();
  fields.StopBitsIndex = StopBitsIndex();
  return fields;
}

int TfrmPortSetting::DataBitsIndex() const { return dataBits_->checkedId(); }
int TfrmPortSetting::ParityIndex() const { return parity_->checkedId(); }
int TfrmPortSetting::StopBitsIndex() const { return stopBits_->checkedId(); }

}  // namespace tq4
