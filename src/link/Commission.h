// Commissioning new adapters one after another: with one adapter on the
// line, read it at the broadcast address 255, show its serial number, pick
// the next free address (from a starting one on, free in the roster and on
// the line), set it with the safe address change (DeviceCommands::SetNetAddr:
// the new address checked silent before, the serial confirmed after), confirm
// it at the new address, note it in the roster with the label the user types,
// and wait for the next adapter.
//
// A step machine that a front end drives one call at a time (tq4-read
// --commission in a loop, the "Commission" dialog from its buttons):
//
//   Next() == Connect  "Connect the next adapter" -> Read()
//   Next() == Check    its serial shown           -> Check()
//   Next() == Set      the plan shown, no refusal -> SetAddress()
//   Next() == Label    set and confirmed          -> Note(label)
//   then Connect again, for the next adapter.
//
// A refusal (nothing or several adapters answer, a serial the roster has at
// another address, no free address left) is said before anything is set and
// leads back to Connect; Skip() does so too. Cancel() ends it: no call sends
// anything afterwards. Every call checks its `cancelled` before each request
// and sends nothing more once it is true. Toolkit-free, main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Roster.h"
#include "link/DeviceCommands.h"

namespace tq4 {

class TPort;

struct TCommissionOptions {
  std::uint8_t from = 1;   // the first address to give (0..254)
  std::string rosterPath;  // RosterPath(SettingsPath)
  // The port's name for the roster and for telling the addresses the roster
  // has on this line (empty: the port's own name).
  std::string portName;
};

// What the read at 255 found.
struct TCommissionRead {
  enum Outcome : std::uint8_t {
    Nothing,      // no adapter answers: connect one
    Several,      // replies garbled: more than one adapter on the line
    DeviceError,  // the adapter answers with an error code
    Found,        // one adapter: address, serial, status
    PortLocked,   // the port did not open (portText says why)
    Cancelled,
  };
  Outcome outcome = Nothing;
  std::uint8_t address = 0;  // the address it has now
  std::uint16_t serial = 0;
  std::uint16_t status = 0;
  std::uint8_t errorCode = 0;
  std::string portText;  // PortOpenFailureText, for PortLocked
  // "Found SN=1234 at address 77 (0x4D), Status=C000", "Nothing answers at 255:
  // connect one adapter", "Several adapters answer at once: connect one at a
  // time", "The adapter answers with Error:15", the port's failure, "Cancelled".
  std::string Text() const;
};

// The checks before the set, with the roster as it is when Check() runs.
struct TCommissionPlan {
  enum Outcome : std::uint8_t {
    Ready,          // `target` is free: SetAddress() sets it
    AlreadyThere,   // the adapter has the next free address already: nothing to set
    KnownSerial,    // the roster has this serial at another address, or it was
                    // commissioned in this run already: refused
    NoFreeAddress,  // from `from` to 254 every address is taken: refused
    NoRoster,       // the roster cannot be read (a folder, a FIFO): refused
  };
  Outcome outcome = Ready;
  std::uint8_t target = 0;
  std::optional<RosterEntry> known;  // KnownSerial: the roster's entry
  // Addresses passed over because the roster has another adapter there on
  // this line, each with the serial it has ("5 (SN=5555)").
  std::vector<std::string> taken;
  // "SN=1234 gets address 3 (taken: 1 (SN=5555), 2 (in use on the line))",
  // "SN=1234 has address 3 already", "SN=1234 is in the roster already at
  // address 7 (Boiler room): not set; connect the next one", "No free
  // address from 250 to 254: not set", "The roster cannot be read: not set".
  std::string Text(std::uint16_t serial) const;
};

// The set and its confirmation.
struct TCommissionSet {
  enum Outcome : std::uint8_t {
    Confirmed,    // the adapter answers at the new address with its serial
    TargetInUse,  // not set: something answers at the new address; Check()
                  // again picks the next one
    Failed,       // set, or tried, but not confirmed (change.outcome says more)
    PortLocked,
    Cancelled,  // nothing was sent after the cancel
  };
  Outcome outcome = Failed;
  std::uint8_t target = 0;
  TAddrChange change;  // the last address change tried
  TProbe confirm;      // the readout at the new address that confirmed it
  // "SN=1234 answers at 3: confirmed", "Not set: address 3 is in use: ...",
  // "Address 3 not confirmed: ...", "Cancelled: nothing more was sent".
  std::string Text(std::uint16_t serial) const;
};

class Commission {
 public:
  enum class Step : std::uint8_t { Connect, Check, Set, Label, Over };

  // `commands` speak through `port` at its rate; AppConfig.AdapterAddr is
  // set to the adapter's address for the address change only, and put back.
  Commission(DeviceCommands& commands, TPort& port, TCommissionOptions options);

  Step Next() const { return next_; }
  // The next address to give (from `from` on, past those given).
  std::uint8_t NextFrom() const { return from_; }
  // Adapters commissioned so far.
  int Done() const { return done_; }
  // The adapter being commissioned (after Read found one).
  const TCommissionRead& Adapter() const { return read_; }
  const TCommissionPlan& Plan() const { return plan_; }

  // Connect: the read of the address at 255 (asked twice when silent), then
  // a readout at the address it names. Found leads to Check, Cancelled to
  // Over, else it stays at Connect.
  TCommissionRead Read(const std::function<bool()>& cancelled = {});
  // Check: sends nothing. Reads the roster; Ready leads to Set,
  // AlreadyThere to Label, a refusal back to Connect.
  TCommissionPlan Check();
  // Set: the safe address change to the plan's target, then readouts at the
  // target until it answers with the adapter's serial (twice at most, for an
  // adapter that answers only every second time); when the set did not take
  // (the adapter still at its old address), it is tried once more.
  // The free check inside it shows the host's Progress and ends, with no set
  // sent, when the host's CancelRequested is true (as the address dialog's
  // change does). Confirmed leads to Label, TargetInUse back to Check (the address is
  // then taken for this run), Cancelled to Over, anything else to Connect.
  TCommissionSet SetAddress(const std::function<bool()>& cancelled = {});
  // The address the adapter has once Check or SetAddress is through.
  std::uint8_t Target() const { return plan_.target; }
  // Label: notes the adapter in the roster at its new address with `label`
  // (empty: no label) at the time `when`; "" when written, else why not (the
  // step is over either way). Leads to Connect, the next address past this one.
  std::string Note(const std::string& label, const std::string& when);
  // Back to Connect without setting anything (the user skips this adapter).
  void Skip();
  // Ends the run: Next() is Over and no call sends anything any more.
  void Cancel() { next_ = Step::Over; }

 private:
  bool Cancelled(const std::function<bool()>& cancelled) const;
  std::string PortName() const;

  DeviceCommands& commands_;
  TPort& port_;
  TCommissionOptions options_;
  Step next_ = Step::Connect;
  std::uint8_t from_ = 1;
  int done_ = 0;
  TCommissionRead read_;
  TCommissionPlan plan_;
  std::vector<std::uint8_t> inUse_;          // found in use on the line in this run
  std::vector<std::uint16_t> commissioned_;  // the serials noted in this run
};

}  // namespace tq4
