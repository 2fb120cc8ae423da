// Finding adapters of unknown address and baud rate: at each standard rate,
// likeliest first, one broadcast read of the address (command 0x0A to 255,
// which every adapter answers); where one adapter answers, a readout at the
// address it names; where several garble each other, a scan of the
// addresses. Shared by every front end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/DeviceCommands.h"

namespace tq4 {

class TPort;

// The standard rates, in the order they are looked at: `configured` first
// (also when it is not a standard one), then 9600, 19200 and 115200, then
// the rest from the fastest down.
std::vector<std::int32_t> FindRates(std::int32_t configured);

// How long the broadcast turn at `baud` waits for the first byte of a reply:
// the request's line time, one character and kFindTurnaround (or `wait`,
// for adapters known to be slow).
inline constexpr std::chrono::milliseconds kFindTurnaround{30};
std::chrono::milliseconds FindBroadcastWait(std::int32_t baud,
                                            std::optional<std::chrono::milliseconds> wait = {});
// The longest a find over `rates` takes on a line where nothing answers:
// each broadcast asked twice (an adapter may answer every second request).
std::chrono::milliseconds FindQuietEstimate(const std::vector<std::int32_t>& rates,
                                            std::optional<std::chrono::milliseconds> wait = {});

// One adapter found, at the rate it answered at.
struct TFound {
  std::int32_t baud = 0;
  TProbe probe;  // Found, DeviceError or Damaged, at probe.address
};

// One step, told after each rate.
struct TFindStep {
  std::int32_t baud = 0;
  int done = 0;   // rates looked at so far, this one included
  int total = 0;  // rates to look at
  int found = 0;  // adapters found so far
  // What the broadcast heard at this rate: Silent, Found (one adapter),
  // Damaged (several, or a garbled reply), PortLocked.
  TProbe::Outcome broadcast = TProbe::Silent;
  bool scanned = false;  // the addresses were scanned at this rate
};

struct TFindRequest {
  std::vector<std::int32_t> rates;                // FindRates(...)
  bool first = false;                             // stop at the first rate where something answers
  std::optional<std::chrono::milliseconds> wait;  // see FindBroadcastWait
  std::function<void(const TFindStep&)> OnStep;
  // Within a scan at one rate: its progress.
  std::function<void(std::int32_t baud, const TScanStep&)> OnScanStep;
  std::function<bool()> Cancelled;
};

struct TFindResult {
  enum Outcome : std::uint8_t { Busy, PortLocked, Cancelled, Done };
  Outcome outcome = Busy;
  int ratesDone = 0;
  std::vector<TFound> found;  // in the order found
  int Found() const;          // adapters (Found) among them
};

// Looks at every rate of `request` on `port`, which the commands speak
// through; the port is left at the rate it had, closed.
TFindResult FindAdapters(DeviceCommands& commands, TPort& port, const TFindRequest& request);

// "Address 77 (0x4D) at 38400 baud: SN=1234 Status=C000",
// "Address 5 (0x05) at 9600 baud: Error:15",
// "something answers at 5 at 9600 baud but the reply is damaged".
std::string FindLine(const TFound& f);
// "Baud rate 9600 (2 of 8), 1 found".
std::string FindProgressText(const TFindStep& step);
// Before it starts: "Looking at 8 baud rates (19200, 9600, ...): up to 1.0 s on a
// quiet line, longer where adapters answer".
std::string FindPlanText(const std::vector<std::int32_t>& rates,
                         std::optional<std::chrono::milliseconds> wait = {});
// The end: "1 adapter found at 1 of 8 baud rates", "Nothing answers at any
// of 8 baud rates", "Cancelled after 3 of 8 baud rates: 0 found", "Port locked".
std::string FindSummary(const TFindResult& r, int rates);

}  // namespace tq4
