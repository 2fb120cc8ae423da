// Start-up order of the program. See Application.h.
#include "ui/Application.h"

#include <QLocale>
#include <clocale>

#include "app/AppState.h"
#include "app/rcfile.h"
#include "ui/PortSet_new.h"
#include "ui/SetAddr.h"
#include "ui/main_frm.h"

namespace tq4 {

TApplicationWindows::TApplicationWindows() = default;

TApplicationWindows::~TApplicationWindows() {
  frmPortSetting.reset();
  frmSetAddr.reset();
  Form1.reset();
}

void FixTextForms() {
  // Start-up runs this before any other thread exists.
  std::setlocale(LC_NUMERIC, "C");  // NOLINT(concurrency-mt-unsafe)
  QLocale::setDefault(QLocale::c());
}

std::string StartUp(const std::string& exePath, TApplicationWindows& windows) {
  AppState.FrameDecoder.Reset();
  try {
    InitSettings(exePath);
  } catch (const SettingsError& e) {
    return e.what();
  }
  FixTextForms();
  windows.Form1 = std::make_unique<TForm1>(AppState);
  windows.frmSetAddr = std::make_unique<TfrmSetAddr>();
  frmSetAddr = windows.frmSetAddr.get();
  windows.frmPortSetting = std::make_unique<TfrmPortSetting>();
  frmPortSetting = windows.frmPortSetting.get();
  return {};
}

}  // namespace tq4
