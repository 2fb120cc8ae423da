// The main window's behaviour. See MainWindow.h.
#include "ui/MainWindow.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <thread>

#include "app/AppState.h"
#include "app/Roster.h"
#include "app/rcfile.h"
#include "codec/PR_ASCII.h"
#include "link/BusFind.h"
#include "link/Commission.h"
#include "link/PortOpenFailure.h"
#include "platform/Cp1251.h"
#include "port/Port_new.h"
#include "port/SerialDeviceList.h"
#include "ui/FindMyBus.h"
#include "ui/PortSettingDialog.h"
#include "ui/SetAddrDialog.h"

namespace tq4 {

bool PollDue(TDateTime lastRequest, long double intervalSeconds, TDateTime now) {
  // The interval in seconds turned into days by three multiplications.
  const long double due = static_cast<long double>(lastRequest) +
                          intervalSeconds * (1.0L / 24) * (1.0L / 60) * (1.0L / 60);
  return due < now;
}

bool LampTickToIdle(std::atomic<std::uint16_t>& ticks) {
  std::uint16_t t = ticks.load();
  if (t == 0) return true;
  // A receive event may set the count meanwhile; it then wins.
  ticks.compare_exchange_strong(t, static_cast<std::uint16_t>(t - 1));
  return false;
}

std::string HelpBoxText() {
  // "Конфигуратор для KTQ9 и KTQ4 " in code page 1251, the trailing blank included.
  return "\xCA\xEE\xED\xF4\xE8\xE3\xF3\xF0\xE0\xF2\xEE\xF0 \xE4\xEB\xFF KTQ9 \xE8 KTQ4 ";
}

namespace {

// The length of the UTF-8 sequence that starts at text[i], or 0 where none
// does: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // bounds of the byte after the lead
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string SettingsTextToUtf8(const std::string& text,
                               std::string (*legacyToUtf8)(const std::string&)) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0) return legacyToUtf8 != nullptr ? legacyToUtf8(text) : Cp1251ToUtf8(text);
    i += n;
  }
  return text;
}

MainWindow::MainWindow(TAppState& state, MainWindowView& view) : state_(state), view_(view) {}

MainWindow::~MainWindow() {
  // The port's event thread calls this window and its view: it ends here,
  // before either goes.
  delete Port1;
  Port1 = nullptr;
}

void MainWindow::FormCreate() {
  Expression1 = new TExpression(&components_);
  Expression1->SetName("Expression1");
  Expression1->OnGetVariable = [this](TExpression& e, const std::string& name, long double& value,
                                      TExpErr& code) {
    ExpressionGetVariable(e, name, value, code);
  };
  Port1 = new TPort(&components_);
  Port1->SetName("Port1");
  Port1->OnReceiveData = [this](const std::string& data) { PortReceiveData(data); };
  Port1->OnSendData = [this](const std::string& data) { PortSendData(data); };
  commands_ = std::make_unique<DeviceCommands>(*this, *Port1, state_);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ApplySettings();
  roster_ = std::make_unique<WindowRoster>(RosterPath(SettingsPath));
  PlaceWindow();
  ShowLink();
}

void MainWindow::PlaceWindow() {
  const std::optional<TWindowPlace> kept = KeptWindowPlace();
  if (!kept) {
    // The form's place, unless a scale or a small screen puts it partly off
    // the screen: then the middle of the primary screen.
    const TWindowPlace designed = view_.WindowPlace();
    const TPlace fitted = FitOnScreens(designed.Normal, view_.ScreenAreas());
    if (designed.Normal.Width > 0 && !(fitted == designed.Normal)) {
      view_.ShowWindowPlace({fitted, false});
    }
    return;
  }
  TWindowPlace place = *kept;
  place.Normal = PlaceOnScreens(place.Normal, view_.ScreenAreas());
  view_.ShowWindowPlace(place);
}

std::string MainWindow::LinkText(const std::string& port, std::int32_t baudRate,
                                 std::uint8_t adapter, bool open) {
  // The device's own name: "/dev/ttyUSB0" shows as "ttyUSB0".
  const std::size_t slash = port.find_last_of('/');
  const std::string name = slash == std::string::npos ? port : port.substr(slash + 1);
  return name + " " + std::to_string(baudRate) + ", " + std::to_string(adapter) +
         (open ? ", open" : "");
}

std::string MainWindow::LinkHint(const std::string& port, std::int32_t baudRate,
                                 std::uint8_t adapter, bool open) {
  return "Port " + port + " at " + std::to_string(baudRate) + " baud, " +
         (open ? "open: this window holds it until it exits, or until Settings, COM Port, "
                 "Close Port"
               : "not open now: the next readout opens it") +
         ". Readouts ask adapter " + std::to_string(adapter) + " (0x" + HexByte(adapter) + ")" +
         (adapter == 0xFF ? ", which every adapter answers" : "") + ".";
}

const RosterEntry* MainWindow::KnownAdapter() const {
  if (roster_ == nullptr) return nullptr;
  const std::string& port = Port1->Settings().PortName();
  if (readoutSeen_ && readoutAddress_ == AppConfig.AdapterAddr && readoutPort_ == port) {
    return roster_->Of(readoutSerial_);
  }
  // Every adapter answers 0xFF: the roster cannot tell which one that is.
  return AppConfig.AdapterAddr == 0xFF ? nullptr : roster_->At(AppConfig.AdapterAddr, port);
}

std::string MainWindow::NameOf(std::uint16_t serial) const {
  return roster_ == nullptr ? ""
                            : Utf8ToCp1251(SettingsTextToUtf8(roster_->Name(roster_->Of(serial))));
}

void MainWindow::ShowLink() {
  const std::string& port = Port1->Settings().PortName();
  const std::int32_t baud = Port1->Settings().BaudRate();
  const bool open = Port1->Active();
  // A known adapter's label follows, as a person typed it in the roster.
  const RosterEntry* known = KnownAdapter();
  const std::string name = SettingsTextToUtf8(WindowRoster::Name(known));
  // The port's name is a file name (UTF-8 on Linux); the panel takes code
  // page 1251, the tooltip UTF-8.
  SetStatusText(0, Utf8ToCp1251(LinkText(port, baud, AppConfig.AdapterAddr, open) +
                                (name.empty() ? "" : ": " + name)));
  std::string hint = LinkHint(port, baud, AppConfig.AdapterAddr, open);
  if (!name.empty()) hint += " The roster names it \"" + name + "\" (SN=" + known->serial + ").";
  if (!rosterFailure_.empty()) {
    hint += " The roster " + roster_->Path() + " was not written: " + rosterFailure_ + ".";
  }
  if (hint == linkHint_) return;
  linkHint_ = hint;
  view_.ShowStatusHint(0, hint);
}

void MainWindow::ApplySettings() {
  LoadSettings();
  Port1->Settings().SetPortName(AppConfig.ComPort);
  Port1->Settings().SetBaudRate(AppConfig.BaudRate);
  // Each control that changes runs its handler, which stores the value and
  // saves the settings. The interval's text always changes: it ends with a
  // blank and the form's text does not.
  if (view_.ShowLogEnabled(AppConfig.EnableLog)) chbLogFileClick();
  if (view_.ShowLogFileName(AppConfig.LogFile)) EditLogFileNameChange();
  if (view_.ShowIntervalText(IntervalEditText(AppConfig.Interval))) EditRQIntervalChange();
}

void MainWindow::PortReceiveData(const std::string& AData) {
  // Feeds the decoder and wakes a waiting exchange.
  commands_->PortReceiveData(AData);
  RxLampTicks.store(kLampTicks);
  view_.PostRxLamp();
}

void MainWindow::PortSendData(const std::string& /*AData*/) {
  TxLampTicks.store(kLampTicks);
  view_.SetLamp(TLamp::TX, kTxActive);
}

void MainWindow::Timer1Timer() {
  // 1. Automatic poll.
  if (PollDue(state_.LastRequestTime, state_.RequestInterval, Now()) && view_.AutoChecked() &&
      !state_.IoBusy && !closing_) {
    view_.TickReadout([this] { btnRQClick(); });
  }
  // 2. Status panel 1.
  SetLineStatus(state_.IoBusy ? TLineStatus::Receive : TLineStatus::Idle);
  ShowLink();
  // 3. Lamps.
  if (!Port1->Active()) {
    view_.SetLamp(TLamp::RX, kLampOff);
    view_.SetLamp(TLamp::TX, kLampOff);
    return;
  }
  // The port is open: the reason of an earlier failure no longer applies.
  if (statusHint1_) {
    statusHint1_ = false;
    view_.ShowStatusHint(1, {});
  }
  if (LampTickToIdle(RxLampTicks)) view_.SetLamp(TLamp::RX, kRxIdle);
  if (LampTickToIdle(TxLampTicks)) view_.SetLamp(TLamp::TX, kTxIdle);
}

void MainWindow::btnRQClick() {
  logSaidNow_.clear();
  const TReadout r = commands_->Readout();
  if (r.outcome == TReadout::Busy) return;
  if (r.outcome == TReadout::Ok) NoteReadout(r);
  if (OnReadout) OnReadout(r);
  const std::string& port = Port1->Settings().PortName();
  const TReadoutExplanation said =
      ExplainReadout(r, AppConfig.AdapterAddr, port, Port1->Settings().BaudRate(),
                     r.portLocked ? PortOpenFailureReason(Port1->LastOpenError(), port) : "");
  if (said.summary.empty()) return;
  // A data log failure said by this readout keeps the panel; its tooltip
  // tells both.
  if (!logSaidNow_.empty()) {
    ShowSummary("Data log not written", logSaidNow_ + "\n" + said.whole);
    return;
  }
  ShowSummary(Utf8ToCp1251(said.summary), said.whole);
}

void MainWindow::MenuItemSetNetAddrClick() {
  const std::uint8_t asked = AppConfig.AdapterAddr;
  const TAddrChange c = commands_->SetNetAddr();
  // The adapter the readouts ask has moved: they follow it when the user
  // says so. AdapterAddr 0xFF reaches whatever address the adapter has.
  const bool moved = c.outcome == TAddrChange::Ok || c.outcome == TAddrChange::Unconfirmed;
  if (!moved || asked == 0xFF || c.current != asked || c.requested == asked || closing_ ||
      AppConfig.AdapterAddr != asked) {
    return;
  }
  const auto to = static_cast<std::uint8_t>(c.requested);
  if (!view_.AskYesNoDefaultYes(FollowAddressQuestion(asked, to))) return;
  AppConfig.AdapterAddr = to;
  SaveSettingsOrReport();
  ShowLink();
}

void MainWindow::NoteSeen(const std::vector<RosterSighting>& seen) {
  if (roster_ == nullptr || seen.empty()) return;
  rosterFailure_ = roster_->Note(seen, FormatIso8601(NowWithOffset()));
  ShowLink();
}

void MainWindow::NoteReadout(const TReadout& r) {
  const std::string& port = Port1->Settings().PortName();
  readoutSeen_ = true;
  readoutSerial_ = r.serial;
  readoutAddress_ = AppConfig.AdapterAddr;
  readoutPort_ = port;
  if (roster_ == nullptr) return;
  const std::optional<std::string> failure =
      roster_->NoteReadout({r.serial, r.address, Port1->Settings().BaudRate(), port, r.status,
                            static_cast<long>(std::lround(r.elapsed * 1000))},
                           WindowRoster::Clock::now(), FormatIso8601(NowWithOffset()));
  if (failure) rosterFailure_ = *failure;
  OfferReplacement(r);
  ShowLink();
}

void MainWindow::OfferReplacement(const TReadout& r) {
  const std::string& port = Port1->Settings().PortName();
  const std::optional<RosterEntry> old =
      FindReplacement(roster_->Entries(), port, r.address, r.serial);
  if (!old || closing_) return;
  // Asked once a run, whatever the answer: the poll reads it again and again.
  if (!replacementsAsked_.insert(old->serial + ">" + RosterSerial(r.serial)).second) return;
  if (!view_.AskYesNo(Utf8ToCp1251(SettingsTextToUtf8(ReplacementQuestion(*old, r.serial))))) {
    return;
  }
  rosterFailure_ =
      CarryOver(roster_->Path(), old->serial, r.serial, FormatIso8601(NowWithOffset()));
  roster_->Reload();
}

void MainWindow::CancelProgressClick() {
  cancelRequested_ = true;
  WakeUp();
}

void MainWindow::Progress(const std::string& text) {
  // The Commission dialog says the step and takes the Cancel itself; the
  // address change's check shows in status panel 2 meanwhile.
  if (commissioning_) return;
  if (text.empty()) {
    if (progressShown_) view_.HideProgress();
    progressShown_ = false;
    cancelRequested_ = false;
    return;
  }
  if (!progressShown_) cancelRequested_ = false;
  progressShown_ = true;
  view_.ShowProgress(text);
}

void MainWindow::DataLogNotWritten(const std::string& path, bool notRegular) {
  const std::string why = DataLogFailureText(path, notRegular);
  if (why == logFailureSaid_) return;
  logFailureSaid_ = why;
  logSaidNow_ = "Data log not written: " + why + ". The readout's line is lost.";
  ShowSummary("Data log not written", logSaidNow_);
}

void MainWindow::COMPort1Click() {
  if (portSetting_ != nullptr) portSetting_->ExecutePortSetting(*Port1);
  AppConfig.ComPort = Port1->Settings().PortName();
  AppConfig.BaudRate = Port1->Settings().BaudRate();
  SaveSettingsOrReport();
}

void MainWindow::MenuItemFindAdaptersClick() {
  const std::string port = Port1->Settings().PortName();
  // Labels typed in the roster since it was last read show in the list.
  if (roster_ != nullptr) roster_->Reload();
  const TFindChoice chosen =
      view_.RunFindAdapters({*commands_, *Port1,
                             [this, port](const std::vector<TFound>& found) {
                               std::vector<RosterSighting> seen;
                               for (const TFound& f : found) {
                                 seen.push_back({f.probe.serial, f.probe.address, f.baud, port});
                               }
                               NoteSeen(seen);
                             },
                             [this](std::uint16_t serial) { return NameOf(serial); }});
  if (chosen.address < 0 || chosen.address > 255) return;
  AppConfig.AdapterAddr = static_cast<std::uint8_t>(chosen.address);
  // An adapter found at another rate: the port goes over to it (the next
  // readout opens it there).
  if (chosen.baud > 0 && chosen.baud != Port1->Settings().BaudRate()) {
    Port1->SetActive(false);
    Port1->Settings().SetBaudRate(chosen.baud);
    AppConfig.BaudRate = chosen.baud;
  }
  SaveSettingsOrReport();
  ShowLink();
}

void MainWindow::MenuItemFindBusClick() {
  if (state_.IoBusy || closing_ || roster_ == nullptr) {
    view_.SoundBeep();
    return;
  }
  FindMyBusHooks hooks;
  hooks.readRoster = [this](std::vector<RosterEntry>& e) { return ReadRoster(roster_->Path(), e); };
  // The system's serial ports, and the ports the roster names that are
  // there still (a link or a terminal no port list shows).
  hooks.ports = [](const std::vector<RosterEntry>& roster) {
    std::vector<std::string> allowed = ListSerialDevices();
    for (const RosterEntry& e : roster) {
      std::error_code ec;
      if (!e.port.empty() && std::filesystem::exists(e.port, ec)) allowed.push_back(e.port);
    }
    return BusPorts(roster, allowed);
  };
  hooks.find = [this](const TBusFindRequest& request) {
    return FindBus(*commands_, *Port1, request);
  };
  hooks.askGo = [this](const std::string& q) { return Confirm(Utf8ToCp1251(q)); };
  hooks.askSwitch = [this](const std::string& q) {
    return !closing_ && view_.AskYesNoDefaultYes(Utf8ToCp1251(q));
  };
  hooks.progress = [this](const std::string& text) { Progress(Utf8ToCp1251(text)); };
  hooks.cancelled = [this] { return cancelRequested_ || closing_; };
  hooks.say = [this](const std::string& text) { ShowSummary(Utf8ToCp1251(text), text); };
  const std::optional<TBusChoice> choice =
      FindMyBus(hooks, Port1->Settings().PortName(), Port1->Settings().BaudRate());
  if (!choice) return;
  Port1->SetActive(false);
  Port1->Settings().SetPortName(choice->port);
  Port1->Settings().SetBaudRate(choice->baud);
  AppConfig.ComPort = choice->port;
  AppConfig.BaudRate = choice->baud;
  SaveSettingsOrReport();
  ShowLink();
}

void MainWindow::MenuItemCommissionClick() {
  if (state_.IoBusy || closing_ || roster_ == nullptr) {
    view_.SoundBeep();
    return;
  }
  const std::string path = roster_->Path();
  const std::string port = Port1->Settings().PortName();
  CommissionSetup setup;
  setup.make = [this, path, port](std::uint8_t from) {
    return std::make_unique<Commission>(*commands_, *Port1, TCommissionOptions{from, path, port});
  };
  setup.hostCancel = [this](bool cancel) {
    cancelRequested_ = cancel;
    if (cancel) WakeUp();
  };
  commissioning_ = true;
  view_.RunCommission(setup);
  commissioning_ = false;
  cancelRequested_ = false;
  // The adapters commissioned, and the labels typed, show from now on.
  roster_->Reload();
  ShowLink();
}

void MainWindow::MenuItemSaveInventoryClick() {
  // A box opened inside a running exchange would hold its wait up.
  if (state_.IoBusy || closing_ || roster_ == nullptr) {
    view_.SoundBeep();
    return;
  }
  const std::optional<std::string> file = view_.AskInventoryFile();
  if (!file || closing_) return;
  const std::string failure = roster_->SaveInventory(*file, FormatIso8601(NowWithOffset()));
  if (!failure.empty()) {
    view_.ShowErrorBox(Utf8ToCp1251(SettingsTextToUtf8(failure)));
    return;
  }
  const std::string said = "Inventory written to " + SettingsTextToUtf8(*file);
  ShowSummary(Utf8ToCp1251(said), said);
}

void MainWindow::EditRQIntervalChange() {
  Expression1->SetExpression(view_.IntervalText());
  Expression1->Calculate();
  if (Expression1->ErrorCode() != eeOk) {
    view_.ShowIntervalLook(kIntervalError, Expression1->ErrorText());
  } else {
    view_.ShowIntervalLook(kIntervalOk, {});
    state_.RequestInterval = std::fabs(Expression1->Value());
  }
  AppConfig.Interval = state_.RequestInterval;
  SaveSettingsOrReport();
}

void MainWindow::EditLogFileNameChange() {
  AppConfig.LogFile = view_.LogFileNameText();
  logFailureSaid_.clear();
  SaveSettingsOrReport();
}

void MainWindow::chbLogFileClick() {
  AppConfig.EnableLog = view_.LogEnabledChecked();
  // The box switches the data log: the readout writes it while the hidden
  // "Data Log" item is checked.
  view_.ShowDataLogChecked(AppConfig.EnableLog);
  logFailureSaid_.clear();
  SaveSettingsOrReport();
}

void MainWindow::ExpressionGetVariable(TExpression& /*AExpression*/, const std::string& AName,
                                       long double& AValue, TExpErr& AErrorCode) {
  AErrorCode = eeOk;
  static const char* const kNames[] = {"X1", "X2", "X3", "X4", "X5"};
  for (std::size_t i = 0; i < X.size(); ++i) {
    if (AName == kNames[i]) {
      AValue = X[i];
      return;
    }
  }
  AErrorCode = eeUnknownVariable;
}

void MainWindow::WindowClosing() {
  // The place is kept only once: a second close (the program's own at its
  // end) finds it kept.
  if (!closing_) {
    const TWindowPlace place = view_.WindowPlace();
    if (place.Normal.Width > 0 && place.Normal.Height > 0) {
      KeepWindowPlace(place);
      SaveSettingsOrReport();
    }
  }
  closing_ = true;
  cancelRequested_ = true;
  // A dialog still running ends too.
  if (portSetting_ != nullptr && portSetting_->DialogShown()) portSetting_->CloseDialog();
  if (setAddr_ != nullptr && setAddr_->DialogShown()) setAddr_->CloseDialog();
  WakeUp();
}

void MainWindow::SetStatusText(int index, const std::string& text) {
  if (index < 0 || index >= static_cast<int>(statusTexts_.size())) return;
  std::string& shown = statusTexts_[static_cast<std::size_t>(index)];
  if (index == 2 && statusHint2_) {
    statusHint2_ = false;
    view_.ShowStatusHint(2, {});
  }
  if (shown == text) return;
  shown = text;
  view_.ShowStatusText(index, text);
}

void MainWindow::SetStatusSummary(int index, const std::string& summary, const std::string& whole) {
  // Panel 1's tooltip tells why the port did not open (SetLineStatus).
  if (index != 2) {
    SetStatusText(index, summary);
    return;
  }
  ShowSummary(summary, Cp1251ToUtf8(whole));
}

void MainWindow::ShowSummary(const std::string& summary, const std::string& whole) {
  SetStatusText(2, summary);
  statusHint2_ = true;
  view_.ShowStatusHint(2, whole);
}

void MainWindow::SetLineStatus(TLineStatus status) {
  if (status == TLineStatus::PortLocked) {
    // The tooltip names the port once with the reason; the report's line
    // says the reason too.
    std::string hint = PortOpenFailureText(Port1->LastOpenError(), Port1->Settings().PortName());
    hint[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(hint[0])));
    statusHint1_ = true;
    view_.ShowStatusHint(1, hint + ".");
  }
  SetStatusText(1, LineStatusText(status));
}

std::uint16_t MainWindow::ExecuteSetAddr(std::uint16_t current) {
  // A closed window asks nothing more: the address change ends as cancelled.
  if (closing_ || setAddr_ == nullptr) return kAddrCancelled;
  return static_cast<std::uint16_t>(setAddr_->ExecuteSetAddr(current));
}

bool MainWindow::Confirm(const std::string& question) {
  if (closing_) return false;
  return view_.AskYesNo(question);
}

void MainWindow::Pause(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

void MainWindow::SaveSettingsOrReport() {
  try {
    SaveSettings();
  } catch (const SettingsError& e) {
    view_.ShowErrorBox(e.what());
  }
}

}  // namespace tq4
