// The TExpression component: its properties, and Calculate, which runs the
// evaluator over the expression text and keeps the result, the error code and
// how far the text was read.
#include "expr/GetExpr.h"

namespace tq4 {

TExpression::TExpression(TComponent* owner) : TComponent(owner) {}

void TExpression::SetExpression(const std::string& text) {
  if (evaluating_) {
    pending_ = text;
    has_pending_ = true;
    return;  // Calculate would be refused now anyway
  }
  expression_ = text;
  if (auto_calculate_ && !Designing()) {
    Calculate();
  }
}

// The evaluation reads `Expression` in place; a text a handler assigns while it
// runs is held back until it is over, so the scan position always points into
// live text. A call from inside a handler of this same component is ignored:
// the working state belongs to the evaluation already running.
void TExpression::Calculate() {
  if (evaluating_) {
    return;
  }
  error_ = eeEmpty;
  parsed_length_ = 0;
  if (expression_.empty()) {
    return;
  }
  evaluating_ = true;
  const char* start = expression_.c_str();
  const char* stop = start;
  try {
    Parse(stop, value_);
  } catch (...) {
    // Only a handler can throw here (or an allocation fail); report it as a
    // system error rather than let it leave Calculate.
    error_ = eeSystem;
    stop = pos_;
  }
  evaluating_ = false;
  parsed_length_ = static_cast<int>(stop - start);
  if (has_pending_) {
    expression_.swap(pending_);
    has_pending_ = false;
  }
  if (OnCalculate) {
    OnCalculate(*this);
  }
}

}  // namespace tq4
