// Windows kept on the screen. See ScreenFit.h.
#include "ui/qt/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tq4::qt {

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
