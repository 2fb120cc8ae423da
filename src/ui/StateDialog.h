// The run of a non-modal dialog. The dialog keeps its progress in a one-byte
// state of its own (kDialogRunning, kDialogFinished, others per dialog); its
// activate, close-query and close handlers set that state. Execute shows the
// dialog, lets the front end process messages until the state says finished,
// and hides it again; the main window stays usable meanwhile, and a run
// started again from inside (nested) ends the outer run when it ends.
//
// A front end's dialog implements StateDialogView (through the view of the
// dialog built on this class), owns the dialog's behaviour object, and
// forwards its window's activation and closing to FormActivate,
// FormCloseQuery and FormClose.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <functional>

namespace tq4 {

// The dialog states every dialog shares.
inline constexpr std::uint8_t kDialogRunning = 0;
inline constexpr std::uint8_t kDialogFinished = 2;

// What the run needs of a dialog window.
class StateDialogView {
 public:
  virtual ~StateDialogView() = default;

  // Whether the dialog shows now.
  virtual bool DialogShown() const = 0;
  // Closes the dialog as its close box does.
  virtual void CloseDialog() = 0;
  // Shows the dialog in front of the others (restoring it when minimised)
  // and activates it.
  virtual void ShowDialog() = 0;
  virtual void HideDialog() = 0;
  // Processes the messages waiting, or sleeps until one comes and processes
  // it. Timer ticks and the main window's commands run in here.
  virtual void ProcessMessages() = 0;
};

class StateDialog {
 public:
  StateDialog(const StateDialog&) = delete;
  StateDialog& operator=(const StateDialog&) = delete;
  ~StateDialog() = default;

  // The window became the active one: the state goes back to running, unless
  // the run has finished. A toolkit may deliver the activation of the shown
  // window late, after a click has already finished the run; reviving it then
  // would leave the loop waiting on a window that is about to hide.
  void FormActivate() {
    if (state_ != kDialogFinished) state_ = kDialogRunning;
  }
  // Asked before the window closes; closing stays allowed (true).
  bool FormCloseQuery() {
    state_ = kDialogFinished;
    return true;
  }
  // The window closes (it hides).
  void FormClose() { state_ = kDialogFinished; }

  // Whether the dialog shows now; closes it where it shows (the main window
  // is closing).
  bool DialogShown() const { return view_.DialogShown(); }
  void CloseDialog() { view_.CloseDialog(); }

 protected:
  StateDialog(std::uint8_t& state, StateDialogView& view) : state_(state), view_(view) {}

  // Shows the dialog, runs `fill`, then runs `pass` after each turn of
  // messages until the state is kDialogFinished, and hides the dialog. The
  // state is set to kDialogRunning before the dialog shows, so the first test
  // sees it running whenever the toolkit activates the window.
  void Execute(const std::function<void()>& fill, const std::function<void()>& pass);

  std::uint8_t& state_;

 private:
  StateDialogView& view_;
};

}  // namespace tq4
