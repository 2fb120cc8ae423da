// The Counters window's readouts, kept from the main window's start whether
// the window is open or not (each front end makes the window when it is first
// opened): every readout of MainWindow::OnReadout goes into the model with the
// calculated channels' values. The channels' expressions ([Calculation]
// Expr1..Expr5) and their names and units ([Monitor] ChannelN=Name;unit;...)
// are read from the settings once, at the first readout or opening.
#pragma once

#include <memory>

#include "link/DeviceCommands.h"
#include "ui/CountersModel.h"

namespace tq4 {

class Calculator;

struct CountersFeed {
  CountersFeed();
  ~CountersFeed();
  CountersFeed(const CountersFeed&) = delete;
  CountersFeed& operator=(const CountersFeed&) = delete;

  CountersModel model;
  std::unique_ptr<Calculator> calculator;
  // Reads the channels' expressions and names, once.
  void Prepare();
  // Stores `readout` at the steady clock's time now.
  void Take(const TReadout& readout);
};

}  // namespace tq4
