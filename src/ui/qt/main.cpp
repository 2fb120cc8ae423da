// TQ4 Cfg lite: reads and configures data-acquisition adapters on a serial bus.
// Starts the program in its fixed order, runs the main window's message loop,
// and lets the windows go at the end; nothing is saved at exit, since every
// change was saved when it was made.
//
// The program takes one option, --version. One hidden option serves the demo script on
// a machine without a display: `--demo-screenshot FILE` performs one readout
// once the window shows, saves a picture of the window to FILE, prints the
// report to standard output (and why the port did not open, if it did not, to
// standard error) and ends the program.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <string>

#include "ui/qt/Application.h"
#include "ui/qt/MainWindowView.h"
#include "ui/qt/SignalClose.h"

int main(int argc, char** argv) {
  // Answered before Qt starts, so that it works without a display.
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("tq4_cfg %s\n", TQ4_VERSION);
    return 0;
  }
  QApplication app(argc, argv);
  tq4::qt::SetProgramIdentity();
  const std::string exePath = QCoreApplication::applicationFilePath().toStdString();

  tq4::qt::ApplicationWindows windows;
  const std::string error = tq4::StartUp(exePath, windows);
  if (!error.empty()) {
    QMessageBox::critical(nullptr, QStringLiteral("TQ4 Cfg lite"), QString::fromStdString(error));
    return 1;
  }
  tq4::qt::MainWindowView& form = *windows.MainWindow;
  form.show();
  tq4::qt::CloseOnSignals(form);

  const QStringList args = QCoreApplication::arguments();
  if (args.size() == 3 && args[1] == QLatin1String("--demo-screenshot")) {
    const QString& file = args[2];
    QTimer::singleShot(200, &form, [&form, file] {
      form.Layer().btnRQClick();
      // Let the timer take the lamps and panels to where they settle.
      QTimer::singleShot(300, &form, [&form, file] {
        const bool saved = form.grab().save(file);
        std::printf("%s\n", form.Memo1->toPlainText().toStdString().c_str());
        // The port's open failure is the tool tip of status panel 1.
        const QString portHint = form.StatusPanel(1)->toolTip();
        if (!portHint.isEmpty()) {
          std::fprintf(stderr, "port: %s\n", portHint.toStdString().c_str());
        }
        if (!saved) std::fprintf(stderr, "could not save %s\n", file.toStdString().c_str());
        form.close();
        QCoreApplication::exit(saved ? 0 : 1);
      });
    });
  }
  return QApplication::exec();
}
