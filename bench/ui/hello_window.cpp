// The yardstick of the window's first paint: a Qt hello window, a label in a
// window of the main window's size, that ends its process the moment it is
// first painted (bench_ui's BM_FirstPaintVsHello times it as a whole process).
#include <unistd.h>

#include <QApplication>
#include <QLabel>

#include "FirstPaint.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel hello(QStringLiteral("Hello"));
  hello.resize(309, 356);
  ExitAtFirstPaint(hello);
  hello.show();
  return QApplication::exec();
}
