// What the "Commission" dialog does, without its controls: new adapters
// one after another, each alone on the line. One button leads through the
// steps of the device link's Commission (link/Commission.h): "Read the
// adapter" reads it at 255 and shows its serial number and the next free
// address (from the address the user set on, free in the roster and on the
// line); "Set address N" sets it with the safe address change and confirms
// it there; "Save the label" notes it in the roster with the label typed;
// then "Connect the next one". Skip goes back to the read without setting
// anything; Cancel during a step ends it (nothing more is sent), and else
// closes the dialog; closing it during a step cancels the step too.
//
// A front end's dialog implements CommissionDialogView, owns a
// CommissionDialog made on that view, and forwards its buttons and closing.
// Each step runs inside the button's handler; the exchange's wait processes
// the window's messages, so the dialog paints and Cancel works meanwhile.
// Texts to and from the view are UTF-8. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/Commission.h"

namespace tq4 {

class CommissionDialogView {
 public:
  virtual ~CommissionDialogView() = default;
  // The line that says what to do now.
  virtual void ShowStep(const std::string& text) = 0;
  // Appends a line to the list of what happened.
  virtual void AddLine(const std::string& text) = 0;
  // The main button's caption (with its mnemonic) and whether it is enabled;
  // it is the default button, so Enter presses it.
  virtual void ShowAction(const std::string& caption, bool enabled) = 0;
  virtual void EnableSkip(bool on) = 0;
  // The label edit: enabled (and given the focus) only at the label step.
  virtual void EnableLabel(bool on) = 0;
  virtual std::string LabelText() const = 0;
  virtual void ClearLabel() = 0;
  // The first address to give (0..254), and whether it can still be changed.
  virtual int FromAddress() const = 0;
  virtual void EnableFrom(bool on) = 0;
  virtual void CloseDialog() = 0;
};

// The step machine the dialog drives: Commission on the window's commands
// and port, made when the first adapter is read (the first address is known
// then), or any with its contract (tests).
using CommissionMaker = std::function<std::unique_ptr<Commission>(std::uint8_t from)>;

// What the window runs the dialog on (see the constructor below).
struct CommissionSetup {
  CommissionMaker make;
  std::function<void(bool)> hostCancel;
};

class CommissionDialog {
 public:
  // `when` gives the time the roster notes (ISO 8601). `hostCancel` tells
  // the host the commands run in that the user cancelled (true) or that a
  // step starts (false): the safe address change's free check asks the host.
  CommissionDialog(CommissionDialogView& view, CommissionMaker make,
                   std::function<std::string()> when, std::function<void(bool)> hostCancel = {});
  CommissionDialog(const CommissionDialog&) = delete;
  CommissionDialog& operator=(const CommissionDialog&) = delete;

  // Shows the first step; the front end calls it once its controls exist.
  void Shown();
  // The main button: the step the machine is at.
  void BtnActionClick();
  void BtnSkipClick();
  // Cancel: ends a running step, else closes the dialog.
  void BtnCancelClick();
  // The close box or Escape: ends a running step and closes the dialog.
  void FormClose();

  bool Running() const { return running_; }
  // Adapters commissioned.
  int Done() const { return machine_ ? machine_->Done() : 0; }

 private:
  // Shows the machine's next step.
  void ShowNext();
  void Read();
  void Set();
  void Note();

  CommissionDialogView& view_;
  CommissionMaker make_;
  std::function<std::string()> when_;
  std::unique_ptr<Commission> machine_;
  std::function<void(bool)> hostCancel_;
  std::function<bool()> cancelled_;
  bool running_ = false;
  bool cancel_ = false;
  bool closing_ = false;
};

}  // namespace tq4
