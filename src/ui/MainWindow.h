// What the main window does, without its controls: creation (the evaluator,
// the port, applying the settings), the port's receive and send handlers,
// the 50 ms tick (automatic poll, status panel 1, lamps), the interval and
// log controls, the COM port, address, "Find adapters", "Find my bus",
// "Commission" and "Save inventory" commands, and the
// whole host the device commands run in (DeviceHost).
//
// A front end's main window implements MainWindowView and owns a MainWindow
// made on that view, declared after its controls: the MainWindow goes first,
// and with it the port and its event thread, which call the view. The front
// end
//   - creates its controls, then calls FormCreate;
//   - forwards every event to the handler of the same name (Timer1Timer every
//     50 ms, btnRQClick, EditRQIntervalChange, ...), and its window's closing
//     and showing to WindowClosing and WindowShown.
// The two non-modal dialogs attach themselves (PortSettingDialog,
// SetAddrDialog take the MainWindow in their constructors).
// Texts handed to and asked of the view are code page 1251 bytes unless a
// comment says otherwise.
//
// Threads: everything runs on the main thread except PortReceiveData, which
// the port calls on its event thread: it feeds the frame decoder (which locks
// itself), sets an atomic tick count and asks the view to show the receive
// lamp on the main thread (PostRxLamp), which also wakes a waiting exchange.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "expr/GetExpr.h"
#include "link/DeviceCommands.h"
#include "link/DeviceHost.h"
#include "platform/Component.h"
#include "platform/DateTime.h"
#include "ui/CommissionDialog.h"
#include "ui/FindAdaptersDialog.h"
#include "ui/FormDesign.h"
#include "ui/WindowPlace.h"
#include "ui/WindowRoster.h"

namespace tq4 {

class PortSettingDialog;
class SetAddrDialog;
class TPort;
struct TAppState;

enum class TLamp : std::uint8_t { TX, RX };

// Timer ticks a lamp keeps its activity colour after traffic.
inline constexpr std::uint16_t kLampTicks = 3;
// The tick of Timer1.
inline constexpr int kTimerMs = 50;
// Step 1 of the tick: whether the poll interval has passed since the last
// readout started (strictly: a due time equal to `now` does not fire).
bool PollDue(TDateTime lastRequest, long double intervalSeconds, TDateTime now);
// One lamp's step of the tick while the port is active: a count above 0 is
// decreased and the colour kept (false); at 0 the lamp takes its idle colour
// (true).
bool LampTickToIdle(std::atomic<std::uint16_t>& ticks);

// A text of the settings file as UTF-8: the file holds UTF-8 where a Linux
// editor or the Linux program wrote it, and the Windows code page where the
// Windows program did. Valid UTF-8 is taken as it is; anything else is read
// by `legacyToUtf8` (code page 1251 unless a front end knows better).
std::string SettingsTextToUtf8(const std::string& text,
                               std::string (*legacyToUtf8)(const std::string&) = nullptr);

// The text and caption of the help box ("Confirm", buttons Yes, Abort, Retry
// and Ignore in that order; the answer is not used).
inline constexpr const char* kHelpCaption = "Confirm";
std::string HelpBoxText();  // code page 1251

// The main window's controls and toolkit services, as the layer asks for
// them. Every member is called on the main thread, except PostRxLamp and
// WakeUp, which the port's event thread calls.
class MainWindowView {
 public:
  using Clock = DeviceHost::Clock;
  virtual ~MainWindowView() = default;

  // The report pane (Memo1): empties it; adds one entry at the end (the text
  // may hold CR LF, which shows as several lines).
  virtual void ClearReport() = 0;
  virtual void AddReportLine(const std::string& text) = 0;
  // The check mark of the hidden "Data Log" item, which decides whether the
  // data log is written; "Enable Log" sets it (ShowDataLogChecked).
  virtual bool DataLogChecked() const = 0;
  virtual void ShowDataLogChecked(bool on) = 0;

  // The lamps and status panels.
  virtual void SetLamp(TLamp lamp, TColour colour) = 0;
  // Thread-safe: shows the receive lamp's activity colour from the main
  // thread soon (a queued call or a posted message).
  virtual void PostRxLamp() = 0;
  // Status panel `index` shows `text`; called only when it changes. Paints at
  // once: "Port locked" is followed by a pause without messages.
  virtual void ShowStatusText(int index, const std::string& text) = 0;
  // The tooltip of status panel `index` (UTF-8; empty: none).
  virtual void ShowStatusHint(int index, const std::string& hint) = 0;

  // The controls of the bottom bar.
  virtual bool AutoChecked() const = 0;
  virtual std::string IntervalText() const = 0;
  // The text colour of the interval edit and its hint; an empty hint switches
  // the hint display off.
  virtual void ShowIntervalLook(TColour colour, const std::string& hint) = 0;
  // The log file name as the user typed it, in the encoding file names have
  // on this system (what LogFile stores).
  virtual std::string LogFileNameText() const = 0;
  virtual bool LogEnabledChecked() const = 0;
  // Set by ApplySettings without raising the controls' own events; each
  // returns whether the control changed. `name` is LogFile as read from the
  // settings file (SettingsTextToUtf8 reads it); `text` is code page 1251.
  virtual bool ShowIntervalText(const std::string& text) = 0;
  virtual bool ShowLogFileName(const std::string& name) = 0;
  virtual bool ShowLogEnabled(bool on) = 0;

  // Boxes, the modal dialog and the window.
  virtual void ShowErrorBox(const std::string& message) = 0;
  virtual void ShowHelpBox(const std::string& text) = 0;
  // The system's default beep.
  virtual void SoundBeep() = 0;
  virtual void CloseWindow() = 0;
  // A yes/no question (code page 1251) whose default answer is no; true
  // only for an explicit yes.
  virtual bool AskYesNo(const std::string& question) = 0;
  // A yes/no question (code page 1251) whose default answer (Enter) is yes;
  // true for yes, false for no and for a box closed without an answer.
  virtual bool AskYesNoDefaultYes(const std::string& question) = 0;
  // Runs the "Find adapters" dialog (FindAdaptersDialog) on `setup`; the
  // adapter the user chose (address -1: none).
  virtual TFindChoice RunFindAdapters(const FindAdaptersSetup& setup) = 0;
  // Runs the "Commission" dialog (CommissionDialog) on `setup` until the
  // user closes it.
  virtual void RunCommission(const CommissionSetup& setup) = 0;

  // The save box of "Save inventory": the user picks a file name, the
  // choices CSV (the default, "inventory.csv") and HTML page (*.html); an
  // existing file is replaced only after the user agrees. The name in the
  // encoding file names have on this system, or nullopt when cancelled.
  virtual std::optional<std::string> AskInventoryFile() = 0;

  // The report pane's Copy command: puts the pane's whole text, every line,
  // on the clipboard as plain text (whatever part of it is selected).
  virtual void CopyReport() = 0;

  // A small box over the main window, not modal, that shows `text` (code
  // page 1251) and a Cancel button; shown, or its text replaced, by each
  // call. Its Cancel button, Escape and its close box call
  // MainWindow::CancelProgressClick; the box stays until HideProgress.
  virtual void ShowProgress(const std::string& text) = 0;
  virtual void HideProgress() = 0;

  // The window's place. The work areas of the screens (less panels and
  // docks), the primary one first, in the pixels that WindowPlace and
  // ShowWindowPlace use; empty when the toolkit cannot tell.
  virtual std::vector<TPlace> ScreenAreas() const = 0;
  // The outer frame the window has when not maximised (its place before it
  // was maximised, while it is), and whether it is maximised now.
  virtual TWindowPlace WindowPlace() const = 0;
  // Puts the window's outer frame at `place.Normal` and maximises it when
  // `place.Maximised`. Called once, before the window is first shown.
  virtual void ShowWindowPlace(const TWindowPlace& place) = 0;

  // The message wait of the device commands (DeviceHost::WaitForEvents and
  // WakeUp; WakeUp is thread-safe).
  virtual void WaitForEvents(Clock::time_point deadline) = 0;
  virtual void WakeUp() = 0;
  // Runs the tick's readout. A toolkit that does not deliver a timer's tick
  // nested inside its own handler keeps the ticks coming meanwhile.
  virtual void TickReadout(const std::function<void()>& readout) = 0;
};

class MainWindow final : public DeviceHost {
 public:
  // `state` is the application state the commands and the tick share;
  // `view` draws this window and outlives it.
  MainWindow(TAppState& state, MainWindowView& view);
  // Closes the port and ends its event thread.
  ~MainWindow() override;

  // Creation: the evaluator, the port, a 50 ms pause, ApplySettings. The
  // front end calls it once its controls exist.
  void FormCreate();
  // Loads the settings and applies them to the port and the controls; each
  // control that changes then runs its handler, which stores and saves.
  void ApplySettings();

  // Port events.
  void PortReceiveData(const std::string& AData);  // the port's event thread
  void PortSendData(const std::string& AData);
  // The 50 ms tick: automatic poll, status panel 1, lamps.
  void Timer1Timer();

  // Menu and control handlers.
  void btnRQClick();
  void MenuItemSetNetAddrClick();
  void Exit1Click() { view_.CloseWindow(); }
  // The report pane's Copy command (menu and Ctrl+C): the whole report.
  void CopyReportClick() { view_.CopyReport(); }
  // The Cancel of the progress box (ShowProgress).
  void CancelProgressClick();
  void Help1Click() { view_.ShowHelpBox(HelpBoxText()); }
  void COMPort1Click();
  // Finds the adapters on the line; the one chosen becomes AdapterAddr, and
  // the rate it answered at BaudRate (saved).
  void MenuItemFindAdaptersClick();
  // "Find my bus" (FindMyBus.h): asks first, and switches the port and rate
  // to where the roster's adapters answer on the user's yes (saved).
  void MenuItemFindBusClick();
  // "Commission": new adapters one after another (CommissionDialog.h), noted
  // in the roster.
  void MenuItemCommissionClick();
  // "Save inventory": the roster's adapters written to the file the user
  // picks (WindowRoster::SaveInventory), said in status panel 2; why not in
  // an error box.
  void MenuItemSaveInventoryClick();
  void EditRQIntervalChange();
  void EditLogFileNameChange();
  void chbLogFileClick();
  void ExpressionGetVariable(TExpression& AExpression, const std::string& AName,
                             long double& AValue, TExpErr& AErrorCode);

  // The window closes (the program ends): a running dialog closes, a running
  // exchange ends at once, and no readout or address dialog starts any more.
  // The window's place is kept in the settings.
  void WindowClosing();
  // The window is shown (again).
  void WindowShown() { closing_ = false; }

  // The dialogs the COM port and address commands run; null: none (the
  // command then changes nothing). The dialogs call these themselves.
  void UsePortSettingDialog(PortSettingDialog* dialog) { portSetting_ = dialog; }
  void UseSetAddrDialog(SetAddrDialog* dialog) { setAddr_ = dialog; }
  PortSettingDialog* PortSettingDialogInUse() const { return portSetting_; }
  SetAddrDialog* SetAddrDialogInUse() const { return setAddr_; }

  TAppState& State() { return state_; }
  DeviceCommands& Commands() { return *commands_; }

  // DeviceHost.
  void ClearReport() override { view_.ClearReport(); }
  void AddReportLine(const std::string& text) override { view_.AddReportLine(text); }
  void SetStatusText(int index, const std::string& text) override;
  // Panel `index` shows `summary`, its tooltip `whole`; a later text without
  // a summary takes the tooltip away again.
  void SetStatusSummary(int index, const std::string& summary, const std::string& whole) override;
  // "Port locked" also names the reason in the panel's tooltip, until the
  // port opens.
  void SetLineStatus(TLineStatus status) override;
  bool DataLogChecked() const override { return view_.DataLogChecked(); }
  // Said once in status panel 2 (the file and the reason in its tooltip),
  // until the log file's name changes or the log is switched anew.
  void DataLogNotWritten(const std::string& path, bool notRegular) override;
  // The progress box over the window; its Cancel sets CancelRequested.
  void Progress(const std::string& text) override;
  bool CancelRequested() const override { return cancelRequested_; }
  void Beep() override { view_.SoundBeep(); }
  // Runs the address dialog; cancelled when there is none or the window is
  // closing.
  std::uint16_t ExecuteSetAddr(std::uint16_t current) override;
  // Asks the user, unless the window is closing (then the answer is no).
  bool Confirm(const std::string& question) override;
  void Pause(std::chrono::milliseconds duration) override;
  void WaitForEvents(Clock::time_point deadline) override { view_.WaitForEvents(deadline); }
  void WakeUp() override { view_.WakeUp(); }
  bool Closing() const override { return closing_; }

  // Status panel 0: the port, its baud rate and the adapter the readouts
  // ask, and whether the window holds the port open ("ttyUSB0 19200, 5,
  // open"); its tooltip says it in words.
  static std::string LinkText(const std::string& port, std::int32_t baudRate, std::uint8_t adapter,
                              bool open);
  static std::string LinkHint(const std::string& port, std::int32_t baudRate, std::uint8_t adapter,
                              bool open);

  // The roster the window notes its readouts and finds in (tq4_roster.ini
  // beside the settings file); null before FormCreate.
  WindowRoster* Roster() { return roster_.get(); }
  // The roster's entry of the adapter the readouts ask: the one the last
  // readout at this address and port saw, else the one the roster last saw
  // there; null when it knows none.
  const RosterEntry* KnownAdapter() const;

  // Owned by the window (through its component owner).
  TExpression* Expression1 = nullptr;
  TPort* Port1 = nullptr;

  // Timer ticks for which each lamp keeps its activity colour.
  std::atomic<std::uint16_t> RxLampTicks{0};
  std::atomic<std::uint16_t> TxLampTicks{0};

  // Told of each readout the window makes (not of one refused as busy), on
  // the main thread, once the report shows it: the Counters window's feed.
  std::function<void(const TReadout&)> OnReadout;

  // The evaluator variables X1..X5 of the interval edit; never assigned, 0.
  std::array<long double, 5> X{};

 private:
  void SaveSettingsOrReport();
  // Puts the window where the settings keep it (on a screen), before it shows.
  void PlaceWindow();
  // Status panel 0 (LinkText), when it changes.
  void ShowLink();
  // Panel 2 shows `summary` (code page 1251), its tooltip `whole` (UTF-8).
  void ShowSummary(const std::string& summary, const std::string& whole);
  // Notes adapters seen in the roster; a failure is said in panel 0's
  // tooltip until a write succeeds.
  void NoteSeen(const std::vector<RosterSighting>& seen);
  void NoteReadout(const TReadout& r);
  // A serial new at an address where the roster had another one: asks once
  // whether it replaces that one, and carries its texts over on yes.
  void OfferReplacement(const TReadout& r);
  // The roster's name of a known adapter in code page 1251, or "".
  std::string NameOf(std::uint16_t serial) const;

  TAppState& state_;
  MainWindowView& view_;
  PortSettingDialog* portSetting_ = nullptr;
  SetAddrDialog* setAddr_ = nullptr;
  TComponent components_;  // owner of Expression1 and Port1
  std::unique_ptr<DeviceCommands> commands_;
  std::array<std::string, 3> statusTexts_{};
  bool statusHint2_ = false;  // panel 2 has a tooltip from SetStatusSummary
  bool statusHint1_ = false;
  bool closing_ = false;
  bool progressShown_ = false;
  // The Commission dialog shows: its step line and its Cancel stand for the
  // progress box, which a modal dialog would keep out of reach.
  bool commissioning_ = false;
  bool cancelRequested_ = false;
  std::string logFailureSaid_;  // the data log failure said (file and reason)
  std::string logSaidNow_;      // its whole text, when said by the running readout
  std::string linkHint_;
  std::unique_ptr<WindowRoster> roster_;
  std::string rosterFailure_;                // why the roster was not written last, or ""
  std::set<std::string> replacementsAsked_;  // "1234>ABCD": asked already
  // The adapter the last good readout saw, and where it asked it.
  bool readoutSeen_ = false;
  std::uint16_t readoutSerial_ = 0;
  std::uint8_t readoutAddress_ = 0;
  std::string readoutPort_;
};

}  // namespace tq4
