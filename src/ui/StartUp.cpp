// The program's start-up order. See StartUp.h.
#include "ui/StartUp.h"

#include <clocale>

#include "app/AppState.h"
#include "app/rcfile.h"

namespace tq4 {

void FixTextForms() {
  // Start-up runs this before any other thread exists.
  std::setlocale(LC_NUMERIC, "C");  // NOLINT(concurrency-mt-unsafe)
}

std::string StartUp(const std::string& exePath, ProgramWindows& windows) {
  AppState.FrameDecoder.Reset();
  try {
    InitSettings(exePath);
  } catch (const SettingsError& e) {
    return e.what();
  }
  FixTextForms();
  windows.FixToolkitTextForms();
  windows.CreateMainWindow();
  windows.CreateSetAddrDialog();
  windows.CreatePortSettingDialog();
  return {};
}

}  // namespace tq4
