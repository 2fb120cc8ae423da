// The run of a non-modal dialog. See StateDialog.h.
#include "ui/StateDialog.h"

namespace tq4 {

void StateDialog::Execute(const std::function<void()>& fill, const std::function<void()>& pass) {
  // Running before the window shows: the state of the previous run (finished)
  // must not end this loop, and an activation, early or late, does not revive
  // a finished run (FormActivate).
  state_ = kDialogRunning;
  view_.ShowDialog();
  fill();
  while (state_ != kDialogFinished) {
    view_.ProcessMessages();
    pass();
  }
  view_.HideDialog();
}

}  // namespace tq4
