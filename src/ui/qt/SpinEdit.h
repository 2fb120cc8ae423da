// An integer spin edit that lets the user type a number outside its range
// and brings it into the range (to the nearer bound) when the edit loses the
// focus or Enter is pressed. A plain QSpinBox refuses the keystroke that
// leaves the range, so typing 300 into a 0..255 edit would leave 30 and
// typing -5 would leave 5: a different number than the one the user meant.
// The rules for the text are the window layer's (ui/SetAddrDialog.h).
#pragma once

#include <QSpinBox>

namespace tq4::qt {

class TSpinEdit : public QSpinBox {
  Q_OBJECT

 public:
  using QSpinBox::QSpinBox;

  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
};

}  // namespace tq4::qt
