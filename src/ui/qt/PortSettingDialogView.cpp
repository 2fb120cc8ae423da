// The COM port settings dialog's Qt view. See PortSettingDialogView.h.
#include "ui/qt/PortSettingDialogView.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>

#include "port/Port_new.h"
#include "ui/FormDesign.h"
#include "ui/qt/FormFont.h"
#include "ui/qt/ScreenFit.h"

namespace tq4::qt {

namespace {

// Collects the radio buttons of a group box, in the order of their items, into
// an exclusive button group whose ids are the item indexes.
QButtonGroup* MakeGroup(QWidget* owner, std::initializer_list<QRadioButton*> items) {
  auto* group = new QButtonGroup(owner);
  int id = 0;
  for (QRadioButton* item : items) group->addButton(item, id++);
  return group;
}

// Only the checked item of a group takes the focus from Tab (the arrow keys
// move within the group); with none checked, the first one does.
void TabToCheckedItem(QButtonGroup* group) {
  const QList<QAbstractButton*> items = group->buttons();
  QAbstractButton* checked = group->checkedButton();
  for (QAbstractButton* item : items) {
    const bool takesTab = checked != nullptr ? item == checked : item == items.front();
    item->setFocusPolicy(takesTab ? Qt::StrongFocus : Qt::ClickFocus);
  }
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

PortSettingDialogView::PortSettingDialogView(MainWindow* mainWindow, QWidget* parent)
    : StateDialogView(parent), dialog_(*this, mainWindow) {
  SetBehaviour(&dialog_);
  setupUi(this);
  // Fixed dialog border: no resizing, no minimise or maximise button, a close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kPortSettingPlace.Width, kPortSettingPlace.Height);
  // The labelled port and baud rows on top, everything else below them.
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child != ComboBoxCOM && child != ComboBoxBAUD)
      child->move(child->x(), child->y() + kPortSettingRows);
  }
  const auto place = [](QWidget* w, const TPlace& p) {
    w->setGeometry(p.Left, p.Top, p.Width, p.Height);
  };
  auto* portLabel = new QLabel(tr("&Port:"), this);
  portLabel->setObjectName(QStringLiteral("LabelCOM"));
  portLabel->setBuddy(ComboBoxCOM);
  auto* baudLabel = new QLabel(tr("&Baud rate:"), this);
  baudLabel->setObjectName(QStringLiteral("LabelBAUD"));
  baudLabel->setBuddy(ComboBoxBAUD);
  place(portLabel, kPortNameLabelPlace);
  place(ComboBoxCOM, kPortNameBoxPlace);
  place(baudLabel, kBaudLabelPlace);
  place(ComboBoxBAUD, kBaudBoxPlace);
  move(kPortSettingPlace.Left, kPortSettingPlace.Top);
  setFont(FormFont(font()));

  dataBits_ = MakeGroup(this, {RadioGrpDataBitsItem0, RadioGrpDataBitsItem1, RadioGrpDataBitsItem2,
                               RadioGrpDataBitsItem3, RadioGrpDataBitsItem4});
  parity_ = MakeGroup(this, {RadioGrpParityItem0, RadioGrpParityItem1, RadioGrpParityItem2,
                             RadioGrpParityItem3, RadioGrpParityItem4});
  stopBits_ =
      MakeGroup(this, {RadioGrpStopBitsItem0, RadioGrpStopBitsItem1, RadioGrpStopBitsItem2});

  // The port names are listed each time the dialog runs (ShowPortChoices).
  ComboBoxCOM->clear();
  ComboBoxBAUD->clear();
  for (const char* baud : kBaudItems) ComboBoxBAUD->addItem(QString::fromLatin1(baud));
  ComboBoxCOM->setCurrentText(QString::fromLatin1(kPortNameDesignText));
  ComboBoxBAUD->setCurrentText(QString::fromLatin1(kBaudDesignText));
  ComboBoxCOM->setInsertPolicy(QComboBox::NoInsert);
  ComboBoxBAUD->setInsertPolicy(QComboBox::NoInsert);

  // The form's Tab order: port, baud rate, the three groups, the two
  // handshake boxes, Close Port, OK, Cancel.
  QWidget* order[] = {ComboBoxCOM,
                      ComboBoxBAUD,
                      RadioGrpDataBitsItem0,
                      RadioGrpDataBitsItem1,
                      RadioGrpDataBitsItem2,
                      RadioGrpDataBitsItem3,
                      RadioGrpDataBitsItem4,
                      RadioGrpParityItem0,
                      RadioGrpParityItem1,
                      RadioGrpParityItem2,
                      RadioGrpParityItem3,
                      RadioGrpParityItem4,
                      RadioGrpStopBitsItem0,
                      RadioGrpStopBitsItem1,
                      RadioGrpStopBitsItem2,
                      CheckBoxRTSCTS,
                      CheckBoxXonXoff,
                      BitBtnClosePort,
                      BitOK,
                      BitBtnCancel};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  for (QButtonGroup* group : {dataBits_, parity_, stopBits_}) {
    TabToCheckedItem(group);
    connect(group, &QButtonGroup::buttonToggled, this, [group] { TabToCheckedItem(group); });
  }
  // A path longer than the box shows its end (the device's own name), and
  // the whole of it in the tooltip.
  connect(ComboBoxCOM, &QComboBox::editTextChanged, this, [this](const QString& text) {
    ComboBoxCOM->setToolTip(text);
    if (!ComboBoxCOM->lineEdit()->hasFocus()) ComboBoxCOM->lineEdit()->end(false);
  });
  // An item whose label names its device too puts only its name in the box.
  connect(ComboBoxCOM, &QComboBox::activated, this, [this](int index) {
    const QString name = ComboBoxCOM->itemData(index).toString();
    if (!name.isEmpty()) ComboBoxCOM->setEditText(name);
  });

  BitOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  BitBtnCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

  connect(BitOK, &QPushButton::clicked, this, [this] { dialog_.BitOKClick(); });
  connect(BitBtnCancel, &QPushButton::clicked, this, [this] { dialog_.BitBtnCancelClick(); });
  connect(BitBtnClosePort, &QPushButton::clicked, this, [this] { dialog_.BitBtnClosePortClick(); });
}

PortSettingDialogView::~PortSettingDialogView() { SetBehaviour(nullptr); }

void PortSettingDialogView::ShowFields(const TPortSettingFields& fields) {
  ComboBoxCOM->setCurrentText(QString::fromStdString(fields.PortName));
  // The list marks the rate in force (the box's text alone would leave the
  // first item marked in the drop-down).
  const QString baud = QString::fromStdString(fields.BaudText);
  const int baudItem = ComboBoxBAUD->findText(baud);
  if (baudItem >= 0) ComboBoxBAUD->setCurrentIndex(baudItem);
  ComboBoxBAUD->setCurrentText(baud);
  SelectItem(dataBits_, fields.DataBitsIndex);
  SelectItem(parity_, fields.ParityIndex);
  SelectItem(stopBits_, fields.StopBitsIndex);
  CheckBoxRTSCTS->setChecked(false);
  CheckBoxRTSCTS->setEnabled(false);
  CheckBoxXonXoff->setChecked(false);
  CheckBoxXonXoff->setEnabled(false);
  BitBtnClosePort->setEnabled(fields.ClosePortEnabled);
}

void PortSettingDialogView::FocusPortName() {
  ComboBoxCOM->setFocus(Qt::OtherFocusReason);
  // Selected with the cursor at the end, which keeps the path's end in sight.
  ComboBoxCOM->lineEdit()->selectAll();
}

void PortSettingDialogView::ShowPortChoices(const std::vector<TPortChoice>& choices) {
  // The name in the box stays as it is; a chosen item puts its name there.
  const QString shown = ComboBoxCOM->currentText();
  const QSignalBlocker quiet(ComboBoxCOM);
  ComboBoxCOM->clear();
  for (const TPortChoice& choice : choices) {
    ComboBoxCOM->addItem(QString::fromStdString(choice.Label), QString::fromStdString(choice.Name));
  }
  ComboBoxCOM->setCurrentText(shown);
  // Long device paths need a wider drop-down than the box.
  ComboBoxCOM->view()->setMinimumWidth(ComboBoxCOM->view()->sizeHintForColumn(0) + 8);
}

void PortSettingDialogView::ShowItemAvailable(TPortGroup group, int index, const std::string& why) {
  QButtonGroup* buttons = group == TPortGroup::DataBits ? dataBits_ : stopBits_;
  QAbstractButton* item = buttons->button(index);
  if (item == nullptr) return;
  item->setEnabled(why.empty());
  item->setToolTip(QString::fromStdString(why));
}

void PortSettingDialogView::showEvent(QShowEvent* event) {
  StateDialogView::showEvent(event);
  if (!event->spontaneous()) PlaceOverMainWindow(this);
}

TPortSettingFields PortSettingDialogView::ReadFields() const {
  TPortSettingFields fields;
  fields.PortName = ComboBoxCOM->currentText().toStdString();
  fields.BaudText = ComboBoxBAUD->currentText().toStdString();
  fields.DataBitsIndex = DataBitsIndex();
  fields.ParityIndex = ParityIndex();
  fields.StopBitsIndex = StopBitsIndex();
  return fields;
}

int PortSettingDialogView::DataBitsIndex() const { return dataBits_->checkedId(); }
int PortSettingDialogView::ParityIndex() const { return parity_->checkedId(); }
int PortSettingDialogView::StopBitsIndex() const { return stopBits_->checkedId(); }

}  // namespace tq4::qt
