// Windows kept on the screen. See ScreenFit.h.
#include "ui/qt/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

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
  const int width = std::min(client.width(), area.width() - extraW);
  const int height = std::min(client.height(), area.height() - extraH);
  if (width != client.width() || height != client.height()) {
    window->resize(std::max(width, window->minimumWidth()),
                   std::max(height, window->minimumHeight()));
  }
  const QRect outer = window->frameGeometry();
  // The left and top edges win where a minimum size keeps the window larger.
  const int left = std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width()));
  const int top = std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height()));
  if (left != outer.left() || top != outer.top()) window->move(left, top);
}

}  // namespace tq4::qt
