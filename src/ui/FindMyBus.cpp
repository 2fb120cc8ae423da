// The window's "Find my bus". See FindMyBus.h.
#include "ui/FindMyBus.h"

namespace tq4 {

std::string FindMyBusQuestion(const TBusFindRequest& request) {
  std::string ports;
  for (const std::string& p : request.ports) ports += (ports.empty() ? "" : ", ") + p;
  return "Find my bus: " + BusPlanText(request) + ". Ports: " + (ports.empty() ? "none" : ports) +
         ". A port another program holds is passed over. Ask them now?";
}

std::string FindMyBusOffer(const TBusFindResult& result) {
  const TBusPort* best = result.Best();
  if (best == nullptr) return BusSummary(result);
  return BusSummary(result) + ". Use " + best->port + " at " + std::to_string(best->baud) +
         " baud?";
}

std::optional<TBusChoice> FindMyBus(const FindMyBusHooks& hooks, const std::string& port,
                                    std::int32_t baud) {
  TBusFindRequest request;
  if (!hooks.readRoster(request.roster)) {
    hooks.say("Find my bus: the roster cannot be read");
    return std::nullopt;
  }
  request.ports = hooks.ports(request.roster);
  if (BusAsks(request.roster).empty()) {
    // Nothing to ask: said without a question, and nothing is sent.
    hooks.say("Find my bus: " + BusSummary(TBusFindResult{TBusFindResult::NothingKnown, {}}));
    return std::nullopt;
  }
  if (!hooks.askGo(FindMyBusQuestion(request))) return std::nullopt;
  // The roster's own ports come first: the search ends at the first where
  // its adapters answer, and the other ports are not touched.
  request.first = true;
  request.Cancelled = hooks.cancelled;
  request.OnStep = [&hooks](const TBusStep& step) {
    if (!step.over) hooks.progress(BusProgressText(step));
  };
  hooks.progress(BusPlanText(request));
  const TBusFindResult result = hooks.find(request);
  hooks.progress("");
  const TBusPort* best = result.Best();
  if (result.outcome != TBusFindResult::Done || best == nullptr) {
    hooks.say(BusSummary(result));
    return std::nullopt;
  }
  if (best->port == port && best->baud == baud) {
    hooks.say(BusSummary(result) + ": the window uses it already");
    return std::nullopt;
  }
  if (!hooks.askSwitch(FindMyBusOffer(result))) {
    hooks.say(BusSummary(result));
    return std::nullopt;
  }
  return TBusChoice{best->port, best->baud};
}

}  // namespace tq4
