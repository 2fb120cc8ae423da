// What the COM port settings dialog does, without its controls: what it shows
// of a port (data bits clamped to 4..8, the stop-bits and parity items), how
// OK applies the controls (baud text, port-name rules, reopening an open
// port), and the run with its Close Port refill. A front end's dialog
// implements PortSettingDialogView (show TPortSettingFields in the controls,
// read them back), owns a PortSettingDialog made on that view and forwards
// its buttons to the handlers.
//
// Threads: the main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/StateDialog.h"

namespace tq4 {

class MainWindow;
class TPort;

// State of the running dialog: kDialogRunning, kPortSettingOk (settings to
// apply), kDialogFinished, kPortSettingClosePort. kDialogRunning when the
// program starts; keeps its last value between runs.
extern std::uint8_t PortSettingState;
inline constexpr std::uint8_t kPortSettingOk = 1;
inline constexpr std::uint8_t kPortSettingClosePort = 3;

// The dialog's controls as values. Indexes are item indexes of the radio
// groups: data bits = index + 4, parity and stop bits = index (their codes).
// -1 is a group with no item selected.
struct TPortSettingFields {
  std::string PortName;  // ComboBoxCOM
  std::string BaudText;  // ComboBoxBAUD
  int DataBitsIndex = 4;
  int ParityIndex = 0;
  int StopBitsIndex = 0;
  // BitBtnClosePort; the RTS/CTS and XON/XOFF boxes are always shown unticked
  // and disabled.
  bool ClosePortEnabled = false;
  friend bool operator==(const TPortSettingFields&, const TPortSettingFields&) = default;
};

// The items of the baud rate list, fastest first.
inline constexpr std::array<const char*, 12> kBaudItems = {"115200", "57600", "38400", "28800",
                                                           "19200",  "9600",  "4800",  "2400",
                                                           "1200",   "600",   "300",   "150"};

// The items of the port name list: COM1 to COM4, then the serial devices this
// machine has (`devices`, from ListSerialDevices) that are not among them.
std::vector<std::string> PortNameItems(const std::vector<std::string>& devices);

// One item of the port name list: `Name` goes into the box when it is
// chosen, `Label` is what the list shows (UTF-8).
struct TPortChoice {
  std::string Name;
  std::string Label;
  friend bool operator==(const TPortChoice&, const TPortChoice&) = default;
};

// The port name list for a port now named `current`: PortNameItems of
// `devices`, then `current` when it is none of them; a stable name under
// /dev/serial/by-id is labelled with the device it names
// ("/dev/serial/by-id/usb-FTDI-if00 (ttyUSB0)").
std::vector<TPortChoice> PortChoices(const std::vector<std::string>& devices,
                                     const std::string& current);

// The radio groups whose items the system may not be able to give.
enum class TPortGroup : std::uint8_t { DataBits, StopBits };
// Why item `index` of `group` cannot be had on this system (UTF-8), or ""
// when it can: on Linux, 4 data bits and 1.5 stop bits.
std::string PortItemUnavailable(TPortGroup group, int index);

// The item a radio group of `count` items selects for `index`: as in the
// radio groups the dialog was modelled on, an index past the last item selects
// the last one; a negative one selects none (-1).
int RadioItemIndex(int index, int count);

// What the controls show for `Port`: data bits above 8 as 8, below 4 as 4;
// stop bits One 0, OneAndHalf 1, anything else 2; Close Port enabled while the
// port is active.
TPortSettingFields PortSettingFields(const TPort& Port);

// The baud rate the text asks for: a decimal integer, else 0 (keep the port's).
int BaudFromText(const std::string& text);

// The port name as stored: "com3" becomes "COM3" (letters a to z upper-cased,
// nothing else changed). A path (a name with "/") is left alone: device paths
// are case-sensitive, and /DEV/TTYUSB0 names nothing.
std::string PortNameAsTyped(const std::string& text);

// The dialog's controls.
class PortSettingDialogView : public StateDialogView {
 public:
  // Shows `fields` in the controls, the flow-control boxes unticked and
  // disabled.
  virtual void ShowFields(const TPortSettingFields& fields) = 0;
  // Puts the focus in the port name with its text selected, the field a
  // user opens the dialog to type into.
  virtual void FocusPortName() = 0;
  // What the controls hold now (ClosePortEnabled is not read).
  virtual TPortSettingFields ReadFields() const = 0;
  // Replaces the items of the port name list; the box's text stays.
  virtual void ShowPortChoices(const std::vector<TPortChoice>& choices) = 0;
  // Item `index` of radio group `group` can be chosen (`why` empty), or is
  // greyed out with `why` (UTF-8) as its tooltip. An item shown greyed may
  // still be the selected one (the port's own setting); it cannot be chosen.
  virtual void ShowItemAvailable(TPortGroup group, int index, const std::string& why) = 0;
};

class PortSettingDialog : public StateDialog {
 public:
  // A dialog drawn by `view`. With `mainWindow`, the main window runs this
  // dialog for its COM port command from now until this object goes.
  explicit PortSettingDialog(PortSettingDialogView& view, MainWindow* mainWindow = nullptr);
  ~PortSettingDialog();
  PortSettingDialog(const PortSettingDialog&) = delete;
  PortSettingDialog& operator=(const PortSettingDialog&) = delete;

  // Shows the dialog for `Port`, runs it until OK, Cancel or closing, and
  // hides it. OK applies the controls to the port; Close Port closes the port
  // and refills the controls on every pass until OK, Cancel or closing.
  void ExecutePortSetting(TPort& Port);
  // Copies the port's settings into the controls.
  void FillPortSetting(const TPort& Port);
  // Copies the controls into the port's settings; an open port is closed and
  // opened again with them, a closed one stays closed.
  void ApplyPortSetting(TPort& Port);

  // Handlers of the buttons: each only sets PortSettingState.
  void BitOKClick() { PortSettingState = kPortSettingOk; }
  void BitBtnCancelClick() { PortSettingState = kDialogFinished; }
  void BitBtnClosePortClick() { PortSettingState = kPortSettingClosePort; }

 private:
  // The port name list (this machine's ports and the one in use) and which
  // items of the radio groups the system can give; once a run.
  void ShowChoices(const TPort& Port);

  PortSettingDialogView& view_;
  MainWindow* mainWindow_;
};

}  // namespace tq4
