// The window's "Find my bus" without its boxes: fakes for the roster, the
// search and the user's answers. Nothing is asked of the line before the
// user's yes, and the window switches only on the second yes.
#include "ui/FindMyBus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq4 {
namespace {

// The baud is text here, as the roster entry holds it, while Answered takes a number.
RosterEntry Known(const char* serial, const char* address, const char* baud, const char* port) {
  RosterEntry e;
  e.serial = serial;
  e.address = address;
  e.baud = baud;
  e.port = port;
  return e;
}

// The one count fills both the asked total and the list of answers, with addresses running up from
// 5. So known = 1 gives a single Found probe at address 5, and 0 gives a port where no known
// adapter answered.
TBusPort Answered(const char* port, std::int32_t baud, int known) {
  TBusPort p;
  p.port = port;
  p.baud = baud;
  p.asked = known;
  for (int i = 0; i < known; ++i) {
    TProbe probe;
    probe.outcome = TProbe::Found;
    probe.address = static_cast<std::uint8_t>(5 + i);
    p.known.push_back(probe);
  }
  return p;
}

TEST(FindMyBus, AsksFirstAndSwitchesOnlyOnYes) {
  const std::vector<RosterEntry> roster = {Known("1234", "5", "9600", "/dev/ttyUSB0")};
  struct Case {
    const char* name;
    std::vector<RosterEntry> roster;
    bool go;
    TBusFindResult result;
    // Stays true in rows that expect no second question, so an offer made by mistake would also
    // show up as a chosen port.
    bool use;
    bool searched;
    bool offered;
    std::string chosen;  // "port baud", or "" for none
    std::string said;    // the start of what the status bar is told
  };
  TBusFindResult elsewhere{TBusFindResult::Done,
                           {Answered("/dev/ttyUSB0", 9600, 0), Answered("/dev/ttyUSB1", 9600, 1)}};
  // The same port and baud as the window's own in the call below, so there is nothing to switch to
  // and no offer is expected.
  TBusFindResult here{TBusFindResult::Done, {Answered("/dev/ttyUSB0", 19200, 1)}};
  TBusFindResult nothing{TBusFindResult::Done, {Answered("/dev/ttyUSB0", 0, 0)}};
  // Has the same port data as the row above; only the outcome differs, so the "Cancelled" text has
  // to come from the outcome.
  TBusFindResult cancelled{TBusFindResult::Cancelled, {Answered("/dev/ttyUSB0", 0, 0)}};
  const Case cases[] = {
      {"an empty roster", {}, true, elsewhere, true, false, false, "", "Find my bus: The roster"},
      {"no to the plan", roster, false, elsewhere, true, false, false, "", ""},
      {"yes, yes", roster, true, elsewhere, true, true, true, "/dev/ttyUSB1 9600", ""},
      {"yes, then no", roster, true, elsewhere, false, true, true, "", "Your bus is on"},
      {"where the window is", roster, true, here, true, true, false, "", "Your bus is on"},
      {"nothing answers", roster, true, nothing, true, true, false, "", "No known adapter"},
      {"cancelled", roster, true, cancelled, true, true, false, "", "Cancelled"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> progress;
    std::string question, offer, said;
    bool searched = false;
    FindMyBusHooks hooks;
    // The fakes capture this iteration's locals by reference, so each case records into its own
    // fresh variables.
    hooks.readRoster = [&](std::vector<RosterEntry>& e) {
      e = c.roster;
      return true;
    };
    hooks.ports = [](const std::vector<RosterEntry>&) {
      return std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"};
    };
    hooks.find = [&](const TBusFindRequest& request) {
      searched = true;
      EXPECT_EQ(request.ports.size(), 2U) << c.name;
      EXPECT_TRUE(request.first) << c.name << ": no port past the first where they answer";
      EXPECT_FALSE(progress.empty()) << c.name << ": the plan shows while it looks";
      return c.result;
    };
    hooks.askGo = [&](const std::string& q) {
      question = q;
      return c.go;
    };
    hooks.askSwitch = [&](const std::string& q) {
      offer = q;
      return c.use;
    };
    hooks.progress = [&](const std::string& text) { progress.push_back(text); };
    hooks.cancelled = [] { return false; };
    hooks.say = [&](const std::string& text) { said = text; };

    const auto chosen = FindMyBus(hooks, "/dev/ttyUSB0", 19200);
    EXPECT_EQ(searched, c.searched) << c.name;
    EXPECT_EQ(!offer.empty(), c.offered) << c.name;
    // No choice is compared as "", so one string covers both whether a port was chosen and which
    // one.
    EXPECT_EQ(chosen ? chosen->port + " " + std::to_string(chosen->baud) : "", c.chosen) << c.name;
    // Only the start is compared, so a row with an empty said accepts any status text.
    EXPECT_EQ(said.substr(0, c.said.size()), c.said) << c.name << ": " << said;
    // The row that refuses the plan is checked too, since the question comes before its answer.
    if (!c.roster.empty()) {
      EXPECT_NE(question.find("/dev/ttyUSB0, /dev/ttyUSB1"), std::string::npos) << question;
    }
    if (searched) {
      // back() needs an entry, so this is looked at only after a search, which expects progress
      // beforehand.
      EXPECT_EQ(progress.back(), "") << c.name << ": the box goes";
    }
    if (c.offered) {
      EXPECT_NE(offer.find("Use /dev/ttyUSB1 at 9600 baud?"), std::string::npos) << offer;
    }
  }
}

}  // namespace
}  // namespace tq4
