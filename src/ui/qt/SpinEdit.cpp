// The spin edit that clamps what is typed. See SpinEdit.h.
#include "ui/qt/SpinEdit.h"

#include "ui/SetAddrDialog.h"

namespace tq4::qt {

QValidator::State TSpinEdit::validate(QString& input, int& pos) const {
  const QValidator::State state = QSpinBox::validate(input, pos);
  if (state != QValidator::Invalid) return state;
  // Out of range, or a sign the range has no room for: kept while typing,
  // brought into the range by fixup when the edit is left.
  return IsIntegerText(input.toStdString()) ? QValidator::Intermediate : QValidator::Invalid;
}

void TSpinEdit::fixup(QString& input) const {
  int value = 0;
  if (ClampedValue(input.toStdString(), minimum(), maximum(), value)) {
    input = QString::number(value);
    return;
  }
  QSpinBox::fixup(input);
}

}  // namespace tq4::qt
