// Standard icons decoded when first drawn. See StyleIcons.h.
#include "ui/qt/StyleIcons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>

namespace tq4::qt {

namespace {

// An icon that asks the style for the real one the first time anything but
// its presence is wanted. Buttons ask only whether an icon is there when they
// are laid out, so nothing is decoded until one is painted.
class StandardIconEngine : public QIconEngine {
 public:
  StandardIconEngine(QStyle* style, QStyle::StandardPixmap which) : style_(style), which_(which) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    Real().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Real().actualSize(size, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Real().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    return Real().pixmap(size, scale, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Real().availableSizes(mode, state);
  }
  QString iconName() override { return Real().name(); }
  // Only the icons of the list below are made this way, and the styles have
  // a picture for each.
  bool isNull() override { return false; }
  QString key() const override { return QStringLiteral("tq4-standard-icon"); }
  QIconEngine* clone() const override { return new StandardIconEngine(*this); }

 private:
  const QIcon& Real() {
    if (!loaded_) {
      loaded_ = true;
      if (style_ != nullptr) real_ = style_->standardIcon(which_);
    }
    return real_;
  }

  QPointer<QStyle> style_;
  QStyle::StandardPixmap which_;
  bool loaded_ = false;
  QIcon real_;
};

class DeferredIconStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                     const QWidget* widget) const override {
    // An icon asked for with an option (whose direction or palette may
    // shape it) is made at once. The icons of the list are the same for
    // every widget, so the widget is not kept.
    if (option == nullptr && Deferred(which)) {
      return QIcon(new StandardIconEngine(baseStyle(), which));
    }
    return QProxyStyle::standardIcon(which, option, widget);
  }

 private:
  static bool Deferred(StandardPixmap which) {
    switch (which) {
      case SP_ToolBarHorizontalExtensionButton:
      case SP_ToolBarVerticalExtensionButton:
      case SP_DialogOkButton:
      case SP_DialogCancelButton:
      case SP_DialogApplyButton:
        return true;
      default:
        return false;
    }
  }
};

}  // namespace

void DeferStyleIcons() {
  if (dynamic_cast<DeferredIconStyle*>(QApplication::style()) != nullptr) return;
  QApplication::setStyle(new DeferredIconStyle(QApplication::style()->name()));
}

QString ApplicationStyleName() {
  QStyle* style = QApplication::style();
  if (auto* proxy = dynamic_cast<QProxyStyle*>(style); proxy != nullptr) {
    style = proxy->baseStyle();
  }
  return style->name();
}

}  // namespace tq4::qt
