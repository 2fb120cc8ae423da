// Windows kept on the screen. See ScreenFit.h.
#include "ui/qt/ScreenFit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "ui/WindowPlace.h"

namespace tq4::qt {

std::vector<TPlace> ScreenAreas() {
  std::vector<TPlace> areas;
  QScreen* primary = QGuiApplication::primaryScreen();
  const auto add = [&areas](const QScreen* screen) {
    const QRect r = screen->availableGeometry();
    areas.push_back({r.x(), r.y(), r.width(), r.height()});
  };
  if (primary != nullptr) add(primary);
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen != primary) add(screen);
  }
  return areas;
}

void PlaceOverMainWindow(QWidget* dialog) {
  const QWidget* main = nullptr;
  for (const QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<const QMainWindow*>(w) != nullptr && w->isVisible()) main = w;
  }
  if (main != nullptr) {
    const QRect owner = main->frameGeometry();
    const QRect outer = dialog->frameGeometry();
    const TPlace p = DialogPlaceOver({owner.x(), owner.y(), owner.width(), owner.height()},
                                     outer.width(), outer.height(), ScreenAreas());
    dialog->move(p.Left, p.Top);
  }
  KeepOnScreen(dialog);
}

void KeepOnScreen(QWidget* window) {
  QScreen* screen = window->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // The frame around the client area, once a window manager has drawn one.
  const QRect frame = window->frameGeometry();
  const QRect client = window->geometry();
  const int extraW = frame.width() - client.width();
  const int extraH = frame.height() - client.height();
  const int width = std::min(client.width(), area.width() - extraW - 1);
  const int height = std::min(client.height(), area.height() - extraH - 1);
  if (width != client.width() || height != client.height()) {
    window->resize(std::max(width, window->minimumWidth()),
                   std::max(height, window->minimumHeight()));
  }
  const QRect outer = window->frameGeometry();
  // At a fractional scale a window's device pixels are rounded outwards:
  // one pixel of room keeps its last column and row on the screen.
  const qreal ratio = window->devicePixelRatioF();
  const int slack = ratio != std::floor(ratio) ? 1 : 0;
  // The left and top edges win where a minimum size keeps the window larger.
  const int left =
      std::max(area.left(), std::min(outer.left(), area.right() + 1 - slack - outer.width()));
  const int top =
      std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - slack - outer.height()));
  if (left != outer.left() || top != outer.top()) window->move(left, top);
}

}  // namespace tq4::qt
