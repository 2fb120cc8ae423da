// The COM port settings dialog. See PortSet_new.h.
#include "ui/PortSet_new.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QRadioButton>
#include <QStyle>
#include <algorithm>

#include "port/Port_new.h"
#include "ui/FormFont.h"
#include "port/SerialDeviceList.h"

namespace tq4 {

std::uint8_t PortSettingState = 0;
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

// Selects item `index` of a group. Like the radio groups the dialog was
// modelled on, an index past the last item selects the last one and a
// negative one selects none.
void SelectItem(QButtonGroup* group, int index) {
  const int count = static_cast<int>(group->buttons().size());
  index = std::min(index, count - 1);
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

  // After the four fixed names, the serial devices this machine has; any
  // other name or path may still be typed.
  for (const std::string& name : ListSerialDevices()) {
    ComboBoxCOM->addItem(QString::fromStdString(name));
  }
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

void TfrmPortSetting::ExecutePortSetting(TPort& Port) {
  ShowInFront();
  // Qt activates a shown window later, from the event queue; the state of the
  // previous run (2) must not end this loop before that happens.
  PortSettingState = 0;
  FillPortSetting(Port);
  while (PortSettingState != 2) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (PortSettingState == 1) {
      ApplyPortSetting(Port);
      PortSettingState = 2;
    }
    if (PortSettingState == 3) {
      Port.SetActive(false);
      FillPortSetting(Port);
    }
  }
  hide();
}

void TfrmPortSetting::FillPortSetting(TPort& Port) {
  const TPortSettings& s = Port.Settings();
  const int dataBits = std::clamp<int>(s.DataBits(), 4, 8);
  int stopIndex = 2;
  if (s.StopBits() == TStopBits::One) {
    stopIndex = 0;
  } else if (s.StopBits() == TStopBits::OneAndHalf) {
    stopIndex = 1;
  }
  const int parityIndex = static_cast<int>(s.Parity());
  ComboBoxCOM->setCurrentText(QString::fromStdString(s.PortName()));
  ComboBoxBAUD->setCurrentText(QString::number(s.BaudRate()));
  SelectItem(dataBits_, dataBits - 4);
  SelectItem(parity_, parityIndex);
  SelectItem(stopBits_, stopIndex);
  CheckBoxRTSCTS->setChecked(false);
  CheckBoxRTSCTS->setEnabled(false);
  CheckBoxXonXoff->setChecked(false);
  CheckBoxXonXoff->setEnabled(false);
  BitBtnClosePort->setEnabled(Port.Active());
}

void TfrmPortSetting::ApplyPortSetting(TPort& Port) {
  const bool wasActive = Port.Active();
  const int dataBits = DataBitsIndex() + 4;
  const int parity = ParityIndex();
  const int stopBits = StopBitsIndex();
  bool ok = false;
  int baud = ComboBoxBAUD->currentText().toInt(&ok);
  if (!ok) baud = 0;
  if (baud == 0) baud = Port.Settings().BaudRate();
  std::string name = ComboBoxCOM->currentText().toStdString();
  // "com3" is stored as "COM3". A path is left alone: device paths on this
  // system are case-sensitive, and /DEV/TTYUSB0 names nothing.
  if (name.find('/') == std::string::npos) {
    for (char& ch : name) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
  }
  TPortSettings& s = Port.Settings();
  s.SetPortName(name);
  s.SetBaudRate(baud);
  s.SetDataBits(static_cast<std::uint8_t>(dataBits));
  s.SetParity(static_cast<TParitys>(parity));
  s.SetStopBits(static_cast<TStopBits>(stopBits));
  Port.SetActive(wasActive);
}

int TfrmPortSetting::DataBitsIndex() const { return dataBits_->checkedId(); }
int TfrmPortSetting::ParityIndex() const { return parity_->checkedId(); }
int TfrmPortSetting::StopBitsIndex() const { return stopBits_->checkedId(); }

void TfrmPortSetting::BitOKClick() { PortSettingState = 1; }
void TfrmPortSetting::BitBtnCancelClick() { PortSettingState = 2; }
void TfrmPortSetting::BitBtnClosePortClick() { PortSettingState = 3; }
void TfrmPortSetting::FormActivate() { PortSettingState = 0; }
bool TfrmPortSetting::FormCloseQuery() {
  PortSettingState = 2;
  return true;
}
void TfrmPortSetting::FormClose() { PortSettingState = 2; }

}  // namespace tq4
