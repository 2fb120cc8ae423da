// Commissioning adapters one after another (see Commission.h).
#include "link/Commission.h"

#include <algorithm>
#include <charconv>

#include "app/rcfile.h"
#include "link/PortOpenFailure.h"
#include "port/Port_new.h"

namespace tq4 {

namespace {

// Asked this often at most while silent (an adapter may answer every second request).
constexpr int kTries = 2;
// The reads' wait for the first byte of a reply: as the address read's, or
// the readout's time-out (tq4-read --timeout) when that is shorter, and
// never less than a readout's line time.
constexpr std::chrono::milliseconds kReadWait{1000};
// The time-out is in seconds: 0.5 gives 500 ms, while 3 is capped at 1000 ms. If ScanWait for the
// rate is longer than that result, ScanWait wins.
std::chrono::milliseconds ReadWait(const DeviceCommands& commands, std::int32_t baud) {
  const auto timeout =
      std::chrono::milliseconds(static_cast<long long>(commands.ReadoutTimeout * 1000));
  return std::max(ScanWait(baud), std::min(kReadWait, timeout));
}

std::string Sn(std::uint16_t serial) { return "SN=" + RosterSerial(serial); }

std::string At(std::uint8_t address) {
  return std::to_string(address) + " (0x" + HexByte(address) + ")";
}

// An empty function means "never cancelled"; calling it without this test would throw
// bad_function_call.
bool CancelledBy(const std::function<bool()>& cancelled) { return cancelled && cancelled(); }

}  // namespace

// Cancelled leaves the switch and shares the return at the end; every other outcome returns its
// own sentence.
std::string TCommissionRead::Text() const {
  switch (outcome) {
    case Nothing:
      return "Nothing answers at 255: connect one adapter";
    case Several:
      return "Several adapters answer at once: connect one at a time";
    case DeviceError:
      return "The adapter at " + At(address) + " answers with Error:" + HexByte(errorCode);
    case Found:
      return "Found " + Sn(serial) + " at address " + At(address) +
             ", Status=" + RosterSerial(status);
    case PortLocked:
      return portText;
    case Cancelled:
      break;
  }
  return "Cancelled";
}

std::string TCommissionPlan::Text(std::uint16_t serial) const {
  std::string takenText;
  for (const std::string& t : taken) {
    // The first item opens the bracket and later ones add a comma, giving " (taken: 1 (SN=5555), 2
    // (in use on the line))". With nothing taken the text stays empty and no bracket is closed.
    takenText += (takenText.empty() ? " (taken: " : ", ") + t;
  }
  if (!takenText.empty()) {
    takenText += ")";
  }
  switch (outcome) {
    case Ready:
      return Sn(serial) + " gets address " + std::to_string(target) + takenText;
    case AlreadyThere:
      return Sn(serial) + " has address " + std::to_string(target) + " already" + takenText;
    case KnownSerial: {
      const std::string label = known && !known->label.empty() ? " (" + known->label + ")" : "";
      return Sn(serial) + " is in the roster already at address " +
             (known ? known->address : std::string("?")) + label +
             ": not set; connect the next one";
    }
    case NoFreeAddress:
      // For this outcome Check has put the starting address into `target`, so the sentence names
      // the range that was searched.
      return "No free address from " + std::to_string(target) + " to 254: not set" + takenText;
    case NoRoster:
      break;
  }
  return "The roster cannot be read: not set";
}

std::string TCommissionSet::Text(std::uint16_t serial) const {
  switch (outcome) {
    case Confirmed:
      return Sn(serial) + " answers at " + std::to_string(target) + ": confirmed";
    case TargetInUse:
      return "Not set: address " + std::to_string(target) +
             " is in use: " + ScanLine(change.target);
    case PortLocked:
      return "Not set: the port is lost";
    case Cancelled:
      return "Cancelled: nothing more was sent";
    case Failed:
      break;
  }
  return "Address " + std::to_string(target) + " not confirmed: " + Sn(serial) +
         " does not answer there";
}

// from_ reads options_, not the parameter, which has been moved from by then. This relies on
// options_ being declared before from_ in the class, since members are initialised in declaration
// order.
Commission::Commission(DeviceCommands& commands, TPort& port, TCommissionOptions options)
    : commands_(commands), port_(port), options_(std::move(options)), from_(options_.from) {}

// A run that is over counts as cancelled, so Read and SetAddress send nothing after Cancel(),
// whatever the caller's function says.
bool Commission::Cancelled(const std::function<bool()>& cancelled) const {
  return next_ == Step::Over || CancelledBy(cancelled);
}

// Check compares roster entries against this name and Note writes it, so both must use the same
// one for an adapter noted earlier to be found again on this line.
std::string Commission::PortName() const {
  return options_.portName.empty() ? port_.Settings().PortName() : options_.portName;
}

TCommissionRead Commission::Read(const std::function<bool()>& cancelled) {
  TCommissionRead r;
  r.outcome = TCommissionRead::Cancelled;
  // A call out of turn is treated like a cancel: it sends nothing and ends the run.
  if (next_ != Step::Connect || Cancelled(cancelled)) {
    next_ = Step::Over;
    return read_ = r;
  }
  TProbe heard;
  // Only silence is worth a second request; a damaged reply, an error or a locked port ends the
  // loop at once.
  for (int k = 0; k < kTries && heard.outcome == TProbe::Silent && !CancelledBy(cancelled); ++k) {
    heard =
        commands_.ReadAddressBroadcast(ReadWait(commands_, port_.Settings().BaudRate()), cancelled);
  }
  TProbe p;
  // The broadcast read supplies the address; the readout sent there supplies the serial and
  // status. Without an address there is nowhere to send the second request.
  if (heard.outcome == TProbe::Found) {
    const auto wait = ReadWait(commands_, port_.Settings().BaudRate());
    for (int k = 0; k < kTries && !p.Answers() && !CancelledBy(cancelled); ++k) {
      p = commands_.Probe(heard.address, wait, cancelled);
    }
  }
  r.address = heard.address;
  // Tested before the outcomes are translated, so that a read cut short is reported as cancelled
  // and not as "Nothing answers".
  if (CancelledBy(cancelled)) {
    next_ = Step::Over;
    return read_ = r;
  }
  // Once an address was heard, the readout decides: an adapter that named its address but then
  // stays silent is reported as Nothing.
  const TProbe::Outcome got = heard.outcome == TProbe::Found ? p.outcome : heard.outcome;
  switch (got) {
    case TProbe::Found:
      r.outcome = TCommissionRead::Found;
      r.serial = p.serial;
      r.status = p.status;
      // The only outcome that moves on; the others leave the step at Connect, so the user can
      // simply read again.
      next_ = Step::Check;
      break;
    case TProbe::DeviceError:
      r.outcome = TCommissionRead::DeviceError;
      r.errorCode = heard.outcome == TProbe::Found ? p.errorCode : heard.errorCode;
      break;
    // A garbled reply is taken as several adapters talking over each other.
    case TProbe::Damaged:
      r.outcome = TCommissionRead::Several;
      break;
    case TProbe::PortLocked:
      r.outcome = TCommissionRead::PortLocked;
      r.portText = PortOpenFailureText(port_.LastOpenError(), port_.Settings().PortName());
      break;
    case TProbe::Silent:
      r.outcome = TCommissionRead::Nothing;
      break;
  }
  return read_ = r;
}

TCommissionPlan Commission::Check() {
  TCommissionPlan plan;
  // Out of turn, the refusal is returned but the step and the stored plan stay as they are.
  if (next_ != Step::Check) {
    plan.outcome = TCommissionPlan::NoRoster;
    return plan;
  }
  // Set first, so that each refusal below can return directly and still lead back to Connect.
  next_ = Step::Connect;  // unless ready below
  std::vector<RosterEntry> roster;
  if (!ReadRoster(options_.rosterPath, roster)) {
    plan.outcome = TCommissionPlan::NoRoster;
    return plan_ = plan;
  }
  // The roster holds serials and addresses as text, so the values read are put into text once for
  // the comparisons below.
  const std::string serial = RosterSerial(read_.serial);
  const std::string now = std::to_string(read_.address);
  // Seen at the address it has now (by a readout, say) is no refusal;
  // connected a second time in this run is.
  const bool again =
      std::find(commissioned_.begin(), commissioned_.end(), read_.serial) != commissioned_.end();
  for (const RosterEntry& e : roster) {
    // For an adapter read at 77, an entry with its serial at 7 refuses it, and one at 77 does so
    // only if it was commissioned in this run. Entries marked as replaced do not count.
    if (e.serial == serial && e.replacedBy.empty() && (e.address != now || again)) {
      plan.outcome = TCommissionPlan::KnownSerial;
      plan.known = e;
      return plan_ = plan;
    }
  }
  const std::string port = PortName();
  // Returns why an address is taken, or an empty string when it is free. Addresses found in use
  // during this run come first, as the roster may know nothing of them. The adapter's own entry is
  // left out, so its present address can count as free, and entries on other ports do not block
  // this line.
  const auto takenBy = [&](int address) -> std::string {
    if (std::find(inUse_.begin(), inUse_.end(), address) != inUse_.end()) {
      return std::to_string(address) + " (in use on the line)";
    }
    for (const RosterEntry& e : roster) {
      if (e.serial != serial && e.replacedBy.empty() && e.address == std::to_string(address) &&
          RosterOnPort(e, port)) {
        return std::to_string(address) + " (SN=" + e.serial + ")";
      }
    }
    return "";
  };
  plan.target = from_;
  // With from_ at 1 and addresses 1 and 2 taken, the loop stores two reasons and stops at target
  // 3. The upper limit keeps the broadcast address 255 from being given.
  for (int a = from_; a <= 254; ++a) {
    const std::string by = takenBy(a);
    if (by.empty()) {
      plan.target = static_cast<std::uint8_t>(a);
      // An adapter that already has the chosen address skips the set but still goes to Label, so
      // it is noted in the roster like the others.
      const bool there = plan.target == read_.address;
      plan.outcome = there ? TCommissionPlan::AlreadyThere : TCommissionPlan::Ready;
      next_ = there ? Step::Label : Step::Set;
      return plan_ = plan;
    }
    plan.taken.push_back(by);
  }
  plan.target = from_;
  plan.outcome = TCommissionPlan::NoFreeAddress;
  return plan_ = plan;
}

TCommissionSet Commission::SetAddress(const std::function<bool()>& cancelled) {
  TCommissionSet s;
  s.target = plan_.target;
  s.outcome = TCommissionSet::Cancelled;
  // As in Read, a call at the wrong step ends the run without sending. The target stored above is
  // still filled in for the caller.
  if (next_ != Step::Set || Cancelled(cancelled)) {
    next_ = Step::Over;
    return s;
  }
  const auto wait = ReadWait(commands_, port_.Settings().BaudRate());
  // A readout at `address` that shows the adapter's serial, asked twice at most.
  const auto answersAt = [&](std::uint8_t address, TProbe& p) {
    for (int k = 0; k < kTries && !CancelledBy(cancelled); ++k) {
      p = commands_.Probe(address, wait, cancelled);
      if (p.Answers() || p.outcome == TProbe::PortLocked) {
        break;
      }
    }
    // The serial must match as well: a reply from a different adapter at that address proves
    // nothing about this one. `p` keeps the last readout, which the caller sees as `confirm`.
    return p.outcome == TProbe::Found && p.serial == read_.serial;
  };
  // The default for the ways out below that do not choose a step themselves, such as a lost port
  // or a failed set.
  next_ = Step::Connect;
  // Two sets at most; the second is reached only when the adapter was heard again at its old
  // address.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The set goes to the adapter's own address, named as the old one.
    const std::uint8_t adapterAddr = AppConfig.AdapterAddr;
    // AppConfig is shared by the whole program, so the address is swapped for this one call and
    // put back before the outcome is looked at, ahead of every return.
    AppConfig.AdapterAddr = read_.address;
    s.change = commands_.SetNetAddr(read_.address, plan_.target);
    AppConfig.AdapterAddr = adapterAddr;
    switch (s.change.outcome) {
      case TAddrChange::Ok:
      case TAddrChange::Unconfirmed:
        s.outcome = TCommissionSet::Confirmed;
        s.confirm = s.change.after;
        next_ = Step::Label;
        return s;
      case TAddrChange::TargetInUse:
        s.outcome = TCommissionSet::TargetInUse;
        // Remembered for the rest of the run: if 3 turned out to be in use, the next Check passes
        // over it and offers 4, provided that one is free. Later adapters benefit from this too.
        inUse_.push_back(plan_.target);
        next_ = Step::Check;
        return s;
      case TAddrChange::Cancelled:
      case TAddrChange::Busy:
        next_ = Step::Over;
        return s;
      default:
        break;
    }
    if (CancelledBy(cancelled)) {
      next_ = Step::Over;
      return s;
    }
    // With the port closed no readout could tell where the adapter is, so the outcome is
    // PortLocked and no further request is made.
    if (!port_.Active()) {
      s.outcome = TCommissionSet::PortLocked;
      return s;
    }
    s.outcome = TCommissionSet::Failed;
    // Not confirmed, or no reply: the adapter may be at the new address all
    // the same (a reply lost, an adapter that answers every second time).
    if (answersAt(plan_.target, s.confirm)) {
      s.outcome = TCommissionSet::Confirmed;
      next_ = Step::Label;
      return s;
    }
    // Still at its old address: the set did not take; tried once more.
    // Both readouts go out, whatever the first gives: an adapter that
    // answers only every second request then meets the next set afresh.
    bool still = false;
    for (int k = 0; k < kTries && !CancelledBy(cancelled); ++k) {
      const TProbe p = commands_.Probe(read_.address, wait, cancelled);
      // One matching reply is enough; silence on the other request does not cancel it out.
      still = still || (p.outcome == TProbe::Found && p.serial == read_.serial);
    }
    // Heard at neither address, the adapter cannot be assumed to listen at the old one, so the set
    // is not repeated and the outcome stays Failed.
    if (!still || CancelledBy(cancelled)) {
      break;
    }
  }
  // A cancel during the last readouts replaces Failed: the search for the adapter was cut short,
  // so it gives no verdict.
  if (CancelledBy(cancelled)) {
    s.outcome = TCommissionSet::Cancelled;
    next_ = Step::Over;
  }
  return s;
}

std::string Commission::Note(const std::string& label, const std::string& when) {
  if (next_ != Step::Label) {
    return "no adapter to note";
  }
  // The step, the count and the serial are settled before the roster is written, so a failed write
  // does not hold up the next adapter.
  next_ = Step::Connect;
  ++done_;
  commissioned_.push_back(read_.serial);
  // After target 7 the next search starts at 8. After 254 the start stays where it is, because 255
  // is the broadcast address.
  if (plan_.target >= from_ && plan_.target < 254) {
    from_ = static_cast<std::uint8_t>(plan_.target + 1);
  }
  const RosterSighting seen(read_.serial, plan_.target, port_.Settings().BaudRate(), PortName(),
                            read_.status);
  std::string failure = NoteInRoster(options_.rosterPath, {seen}, when);
  // The label is written only after the sighting went in. If this second write fails, its reason
  // is returned although the adapter itself is already noted.
  if (failure.empty() && !label.empty()) {
    failure = WriteRosterTexts(options_.rosterPath, read_.serial, {label, {}, {}});
  }
  return failure;
}

void Commission::Skip() {
  // Over is final, so a skip cannot revive a cancelled run. from_ is left alone, so the address
  // planned for the skipped adapter is available to the next one.
  if (next_ != Step::Over) {
    next_ = Step::Connect;
  }
}

}  // namespace tq4
