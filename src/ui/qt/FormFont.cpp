// Nearest fonts for the forms. See FormFont.h.
#include "ui/qt/FormFont.h"

#include <QStringList>

namespace tq4::qt {

QFont FormFont(const QFont& designed) {
  QFont font = designed;
  font.setFamilies({designed.family(), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("DejaVu Sans Condensed")});
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace tq4::qt
