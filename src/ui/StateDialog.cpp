// The run of a non-modal dialog. See StateDialog.h.
#include "ui/StateDialog.h"

namespace tq4 {

void StateDialog::Execute(const std::function<void()>& fill, const std::function<void()>& pass) {
  view_.ShowDialog();
  // A toolkit may activate the shown window later, from its queue; the state
  // of the previous run (finished) must not end this loop before that happens.
  state_ = kDialogRunning;
  fill();
  while (state_ != kDialogFinished) {
    view_.ProcessMessages();
    pass();
  }
  view_.HideDialog();
}

}  // namespace tq4
