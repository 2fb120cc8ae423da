// Finding my bus: after a re-plug, a reboot or a renumbered COM port, the
// port where the roster's adapters answer. Only on the user's request, and
// only on ports the user allows: a port another program holds is never
// opened (the port's own holder check and lock refuse it, and it is passed
// over), nor one outside the list the caller gives.
//
// On each port, the roster's known rates are tried, the most common first,
// and at each rate a readout goes to the known addresses of the adapters last
// seen at that rate (asked twice when silent: an adapter may answer only
// every second request). An answer counts when it carries the serial number
// the roster has at that address. The first rate with such an answer is the
// port's: the other addresses at that rate are asked too (how many of the
// roster's adapters answer there), the other rates are passed over. Shared by
// every front end (tq4-read --find-bus, the windows' "Find my bus").
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Roster.h"
#include "link/DeviceCommands.h"

namespace tq4 {

class TPort;

// The ports to look at: `allowed` when it is not empty (--ports LIST: those
// and no other), else the system's serial ports (ListSerialDevices). Either
// way one name per device (a by-id link and the device it leads to are one),
// the ports the roster names first (last seen there), then the rest.
std::vector<std::string> BusPorts(const std::vector<RosterEntry>& roster,
                                  const std::vector<std::string>& allowed);

// One known adapter to ask: at `address` and `baud`, expected `serial`.
struct TBusAsk {
  std::uint8_t address = 0;
  std::int32_t baud = 0;
  std::uint16_t serial = 0;
};
// The asks of the roster, grouped by rate, the rate with the most adapters
// first (then the faster). Entries without a valid address (0..254), rate or
// serial, and those replaced (ReplacedBy=), are left out.
std::vector<std::vector<TBusAsk>> BusAsks(const std::vector<RosterEntry>& roster);

// What one port gave.
struct TBusPort {
  std::string port;
  // Why it was not looked at ("port busy: /dev/ttyUSB0: locked by process
  // 42 (...)", "no such port: ..."): PortOpenFailureText. Empty when it was.
  std::string skipped;
  std::int32_t baud = 0;       // the rate the known adapters answered at
  std::vector<TProbe> known;   // answers with the serial the roster has
  std::vector<TProbe> others;  // answers at known addresses with another serial
  int asked = 0;               // known adapters asked at that rate
  bool Matches() const { return !known.empty(); }
};

// Told before each port and after it.
struct TBusStep {
  std::string port;
  int done = 0;                      // ports looked at, this one included once it is over
  int total = 0;                     // ports to look at
  bool over = false;                 // false: about to look at `port`; true: it has been looked at
  const TBusPort* result = nullptr;  // when over
};

struct TBusFindRequest {
  std::vector<RosterEntry> roster;  // ReadRoster(...)
  std::vector<std::string> ports;   // BusPorts(...)
  // The wait for a reply's first byte beyond a readout's line time (as
  // tq4-read --wait); empty: ScanWait's margin.
  std::optional<std::chrono::milliseconds> wait;
  bool first = false;  // stop at the first port where a known adapter answers
  std::function<void(const TBusStep&)> OnStep;
  // Polled between and during the asks; true ends the search, nothing more is sent.
  std::function<bool()> Cancelled;
};

struct TBusFindResult {
  enum Outcome : std::uint8_t { Busy, NothingKnown, Cancelled, Done };
  Outcome outcome = Busy;
  std::vector<TBusPort> ports;  // in the order looked at (skipped ones too)
  // The port where the most known adapters answer (the first of equals), or
  // nullptr when none answers.
  const TBusPort* Best() const;
};

// Looks for the roster's adapters on every port of `request` through
// `commands` and its `port`, which is left closed with the name and rate it
// had. NothingKnown: the roster has no adapter to ask (nothing is sent).
TBusFindResult FindBus(DeviceCommands& commands, TPort& port, const TBusFindRequest& request);

// Before it starts: "Asking 3 known adapters at 2 baud rates on 4 ports:
// up to 2.4 s a port where nothing answers".
std::string BusPlanText(const TBusFindRequest& request);
// "Looking at /dev/ttyUSB0 (1 of 4)".
std::string BusProgressText(const TBusStep& step);
// One port's outcome: "/dev/ttyUSB1: 3 of 3 known adapters answer at 9600
// baud", "/dev/ttyUSB0: no known adapter answers", "/dev/ttyUSB2: not
// looked at: port busy: ...", and for each other serial at a known address
// "/dev/ttyUSB1: SN=ABCD answers at 5, where the roster has another adapter".
std::vector<std::string> BusPortLines(const TBusPort& p);
// The end: "Your bus is on /dev/ttyUSB1 (3 of 3 known adapters at 9600
// baud)", "No known adapter answers on any of 4 ports" (on /dev/ttyUSB0, for
// one port), "Cancelled after 2
// ports", "The roster has no adapter to look for".
std::string BusSummary(const TBusFindResult& r);

}  // namespace tq4
