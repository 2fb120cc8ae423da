// What the window's "Find my bus" does, without its boxes: only once the
// user has chosen it from the menu and said yes to the plan (which names
// the ports it will look at and how long it may take), it asks the roster's
// adapters on the system's serial ports that nobody holds (the device
// link's FindBus), the roster's own ports first, up to the first port where
// they answer, shows its progress with a Cancel, and offers that port; the window switches to it
// only on the user's yes.
//
// The device link does the asking (link/BusFind.h); this function only
// orders the questions and the answers, so that the tests can drive it
// through fakes. Texts handed to the hooks are UTF-8. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Roster.h"
#include "link/BusFind.h"

namespace tq4 {

struct FindMyBusHooks {
  // The roster as it is now, and whether it could be read.
  std::function<bool(std::vector<RosterEntry>&)> readRoster;
  // The ports to look at (BusPorts).
  std::function<std::vector<std::string>(const std::vector<RosterEntry>&)> ports;
  // The search itself (FindBus).
  std::function<TBusFindResult(const TBusFindRequest&)> find;
  // A question whose default is no (the plan), and one whose default is yes
  // (the switch); true for yes.
  std::function<bool(const std::string&)> askGo;
  std::function<bool(const std::string&)> askSwitch;
  // The progress box with its Cancel ("" hides it), and whether Cancel was pressed.
  std::function<void(const std::string&)> progress;
  std::function<bool()> cancelled;
  // The outcome, when nothing is offered (a line for the status bar).
  std::function<void(const std::string&)> say;
};

// Where to go: the port and the rate the roster's adapters answer at.
struct TBusChoice {
  std::string port;
  std::int32_t baud = 0;
};

// The question before anything is sent: "Find my bus: <plan>. Ask them now?"
std::string FindMyBusQuestion(const TBusFindRequest& request);
// The offer: "Your bus is on /dev/ttyUSB1 (...). Use /dev/ttyUSB1 at 9600
// baud?"
std::string FindMyBusOffer(const TBusFindResult& result);

// Runs it from the window at `port` (its rate `baud`): the port and rate to
// switch to, or nothing (no, cancelled, nothing found, or found where the
// window is already).
std::optional<TBusChoice> FindMyBus(const FindMyBusHooks& hooks, const std::string& port,
                                    std::int32_t baud);

}  // namespace tq4
