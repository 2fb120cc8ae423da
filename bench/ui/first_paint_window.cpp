// The program's own start, up to the first paint of its main window: the
// program's identity and icon, the start-up order with every settings write
// it makes, the main window shown, as main() does it; the process ends the
// moment the window is first painted (bench_ui's BM_FirstPaintVsHello times
// it as a whole process). Usage: first_paint_window DIR (the settings file
// goes to DIR/tq4_cfg.ini).
#include <unistd.h>

#include <QApplication>
#include <string>

#include "FirstPaint.h"
#include "ui/qt/Application.h"
#include "ui/qt/MainWindowView.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  QApplication app(argc, argv);
  tq4::qt::SetProgramIdentity();
  tq4::qt::ApplicationWindows windows;
  if (!tq4::StartUp(std::string(argv[1]) + "/tq4_cfg", windows).empty()) return 1;
  ExitAtFirstPaint(*windows.MainWindow);
  windows.MainWindow->show();
  return QApplication::exec();
}
