// The application state shared by the device commands and the main window.
// One instance (AppState) lives for the whole process and is never saved;
// tests make their own.
//
// Everything here is used on the main thread only, except FrameDecoder, which
// the port's receive handler also feeds from the port's event thread; its
// operations take their own lock.
#pragma once

#include "codec/PR_ASCII.h"
#include "platform/DateTime.h"

namespace tq4 {

struct TAppState {
  TAppState() { FrameDecoder.Reset(); }
  TAppState(const TAppState&) = delete;
  TAppState& operator=(const TAppState&) = delete;

  // True while a device exchange waits; keeps a second one from starting.
  bool IoBusy = false;
  // When the latest readout started; 0 (the date-time epoch) before the first.
  TDateTime LastRequestTime = 0;
  // Seconds between automatic readouts.
  long double RequestInterval = 2.0L;
  // Assembles received text into replies.
  TProtocol_Ascii FrameDecoder;
};

// The process-wide instance.
extern TAppState AppState;

}  // namespace tq4
