// What the network address dialog does, without its controls: what it shows
// of the old address, the address it offers, the clamp of what is typed, and
// the result. A front end's dialog derives from TSetAddrDialog and shows and
// reads the two spin edits and the info label.
#pragma once

#include <cstdint>
#include <string>

#include "ui/StateDialog.h"

namespace tq4 {

// State of the running dialog: 0 running, 1 accept pressed, 2 finished.
// 0 when the program starts.
extern std::uint8_t SetAddrState;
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

class TSetAddrDialog : public StateDialog {
 public:
  // What ExecuteSetAddr returns when the user cancels or closes the dialog.
  static constexpr int kCancelled = 65535;

  // Shows the dialog with the device's address `OldAddr` (0..255, or above 255
  // when it could not be read, which shows as 255 marked "?") and returns the
  // new address 0..255, or kCancelled.
  int ExecuteSetAddr(int OldAddr);

  // Handlers of the buttons: each only sets SetAddrState.
  void BitBtn1Click() { SetAddrState = 1; }
  void BitBtn2Click() { SetAddrState = 2; }

 protected:
  TSetAddrDialog() : StateDialog(SetAddrState) {}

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

}  // namespace tq4
