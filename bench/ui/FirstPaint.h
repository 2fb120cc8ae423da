// Ends the process right after a window's first paint, for the first-paint
// programs: what would follow (the event loop, the teardown) is not what they
// measure.
#pragma once

#include <unistd.h>

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

class FirstPaintExit : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    // Queued: the paint itself runs, and is shown, first.
    if (event->type() == QEvent::Paint) QTimer::singleShot(0, [] { _exit(0); });
    return false;
  }
};

inline void ExitAtFirstPaint(QWidget& window) {
  window.installEventFilter(new FirstPaintExit(&window));
}
