// The run of a non-modal dialog. The dialog keeps its progress in a one-byte
// state of its own (0 running, 2 finished, others per dialog); its activate,
// close-query and close handlers set that state. Execute shows the dialog,
// lets the front end process messages until the state says finished, and
// hides it again; the main window stays usable meanwhile, and a run started
// again from inside (nested) ends the outer run when it ends.
//
// A front end derives its dialog from one of the dialogs built on this class,
// forwards its window's activation and closing to FormActivate,
// FormCloseQuery and FormClose, and implements the three view operations.
#pragma once

#include <cstdint>
#include <functional>

namespace tq4 {

class StateDialog {
 public:
  StateDialog(const StateDialog&) = delete;
  StateDialog& operator=(const StateDialog&) = delete;
  virtual ~StateDialog() = default;

  // The window became the active one: the state goes back to running.
  void FormActivate() { state_ = 0; }
  // Asked before the window closes; closing stays allowed (true).
  bool FormCloseQuery() {
    state_ = 2;
    return true;
  }
  // The window closes (it hides).
  void FormClose() { state_ = 2; }

  // Whether the dialog shows now.
  virtual bool DialogShown() const = 0;
  // Closes the dialog as its close box does.
  virtual void CloseDialog() = 0;

 protected:
  explicit StateDialog(std::uint8_t& state) : state_(state) {}

  // Shows the dialog in front of the others (restoring it when minimised)
  // and activates it.
  virtual void ShowDialog() = 0;
  virtual void HideDialog() = 0;
  // Processes the messages waiting, or sleeps until one comes and processes
  // it. Timer ticks and the main window's commands run in here.
  virtual void ProcessMessages() = 0;

  // Shows the dialog, runs `fill`, then runs `pass` after each turn of
  // messages until the state is 2, and hides the dialog. The state is 0
  // before the first test even where the toolkit activates the shown window
  // later.
  void Execute(const std::function<void()>& fill, const std::function<void()>& pass);

  std::uint8_t& state_;
};

}  // namespace tq4
