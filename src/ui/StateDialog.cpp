// The run of a non-modal dialog. See StateDialog.h.
#include "ui/StateDialog.h"

namespace tq4 {

void StateDialog::Execute(const std::function<void()>& fill, const std::function<void()>& pass) {
  ShowDialog();
  // A toolkit may activate the shown window later, from its queue; the state
  // of the previous run (2) must not end this loop before that happens.
  state_ = 0;
  fill();
  while (state_ != 2) {
    ProcessMessages();
    pass();
  }
  HideDialog();
}

}  // namespace tq4
