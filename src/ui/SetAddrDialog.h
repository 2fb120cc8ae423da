// What the network address dialog does, without its controls: what it shows
// of the old address, the address it offers, the clamp of what is typed, and
// the result. A front end's dialog implements SetAddrDialogView (show and
// read the two spin edits and the info label), owns a SetAddrDialog made on
// that view and forwards its buttons to the handlers.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "link/DeviceHost.h"
#include "ui/StateDialog.h"

namespace tq4 {

class MainWindow;

// State of the running dialog: kDialogRunning, kSetAddrAccept, kDialogFinished.
// kDialogRunning when the program starts.
extern std::uint8_t SetAddrState;
inline constexpr std::uint8_t kSetAddrAccept = 1;
// The new address chosen last, offered again at the next run; 1 at start and
// never stored in the settings.
extern std::uint8_t LastNewAddr;

// Range of both spin edits.
inline constexpr int kAddrMin = 0;
inline constexpr int kAddrMax = 255;

// True for a text a spin edit keeps while it is typed: blanks, an optional
// sign and at most nine digits (so every such text is a valid int).
bool IsIntegerText(const std::string& text);
// `text` as an integer brought into min..max (to the nearer bound); false,
// and `value` untouched, when it is no integer.
bool ClampedValue(const std::string& text, int min, int max, int& value);
// The value of a spin edit as the user left it: the integer its text reads
// as, brought into min..max; min when the text is not an integer.
int SpinEditValue(const std::string& text, int min, int max);

// The dialog's controls.
class SetAddrDialogView : public StateDialogView {
 public:
  // LabelInfo1: "?" or " ".
  virtual void ShowInfo(const std::string& text) = 0;
  virtual void ShowOldAddr(int value) = 0;  // SpinEditOldAddr, 0..255
  virtual void ShowNewAddr(int value) = 0;  // SpinEditNewAddr, 0..255
  // Puts the focus in SpinEditNewAddr with its whole text selected: what the
  // user types replaces the offered address, and Enter accepts what it shows.
  virtual void FocusNewAddr() = 0;
  // The text of SpinEditNewAddr as it stands (UTF-8).
  virtual std::string NewAddrText() const = 0;
};

class SetAddrDialog : public StateDialog {
 public:
  // A dialog drawn by `view`. With `mainWindow`, the main window runs this
  // dialog for its address command from now until this object goes.
  explicit SetAddrDialog(SetAddrDialogView& view, MainWindow* mainWindow = nullptr);
  ~SetAddrDialog();
  SetAddrDialog(const SetAddrDialog&) = delete;
  SetAddrDialog& operator=(const SetAddrDialog&) = delete;

  // Shows the dialog with the device's address `OldAddr` (0..255, or above 255
  // when it could not be read, which shows as 255 marked "?") and returns the
  // new address 0..255, or DeviceHost::kAddrCancelled.
  int ExecuteSetAddr(int OldAddr);

  // Handlers of the buttons: each only sets SetAddrState.
  void BitBtn1Click() { SetAddrState = kSetAddrAccept; }
  void BitBtn2Click() { SetAddrState = kDialogFinished; }

 private:
  SetAddrDialogView& view_;
  MainWindow* mainWindow_;
};

}  // namespace tq4
