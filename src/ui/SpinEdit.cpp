// The spin edit that clamps what is typed. See SpinEdit.h.
#include "ui/SpinEdit.h"

#include <QRegularExpression>
#include <algorithm>

namespace tq4 {

namespace {

// A sign and at most nine digits: every such text is a valid int.
const QRegularExpression& IntegerText() {
  static const QRegularExpression re(QStringLiteral("^\\s*[+-]?\\d{0,9}\\s*$"));
  return re;
}

// `text` as an integer brought into min..max; false when it is no integer.
bool ClampedValue(const QString& text, int min, int max, int& value) {
  if (!IntegerText().match(text).hasMatch()) return false;
  bool ok = false;
  const int n = text.trimmed().toInt(&ok);
  if (!ok) return false;
  value = std::clamp(n, min, max);
  return true;
}

}  // namespace

QValidator::State TSpinEdit::validate(QString& input, int& pos) const {
  const QValidator::State state = QSpinBox::validate(input, pos);
  if (state != QValidator::Invalid) return state;
  // Out of range, or a sign the range has no room for: kept while typing,
  // brought into the range by fixup when the edit is left.
  return IntegerText().match(input).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

void TSpinEdit::fixup(QString& input) const {
  int value = 0;
  if (ClampedValue(input, minimum(), maximum(), value)) {
    input = QString::number(value);
    return;
  }
  QSpinBox::fixup(input);
}

int SpinEditValue(const QSpinBox* edit) {
  int value = edit->minimum();
  ClampedValue(edit->text(), edit->minimum(), edit->maximum(), value);
  return value;
}

}  // namespace tq4
