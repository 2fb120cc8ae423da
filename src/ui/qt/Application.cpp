// The Qt windows of one run. See Application.h.
#include "ui/qt/Application.h"

#include <QLocale>

#include "app/AppState.h"
#include "ui/qt/PortSet_new.h"
#include "ui/qt/SetAddr.h"
#include "ui/qt/main_frm.h"

namespace tq4 {

TApplicationWindows::TApplicationWindows() = default;

TApplicationWindows::~TApplicationWindows() {
  frmPortSetting.reset();
  frmSetAddr.reset();
  Form1.reset();
}

void TApplicationWindows::FixQtTextForms() {
  FixTextForms();
  QLocale::setDefault(QLocale::c());
}

void TApplicationWindows::CreateMainWindow() { Form1 = std::make_unique<TForm1>(AppState); }

void TApplicationWindows::CreateSetAddrDialog() {
  frmSetAddr = std::make_unique<TfrmSetAddr>();
  tq4::frmSetAddr = frmSetAddr.get();
}

void TApplicationWindows::CreatePortSettingDialog() {
  frmPortSetting = std::make_unique<TfrmPortSetting>();
  tq4::frmPortSetting = frmPortSetting.get();
}

}  // namespace tq4
