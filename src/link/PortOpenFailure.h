// Why a serial port could not be opened, in words, for every program: the
// window's report line and its status panel's tooltip, "Find adapters",
// tq4-read and tq4-monitor. One place words the reasons so that all of them
// say the same thing.
#pragma once

#include <cstdint>
#include <string>

#include "port/Port_new.h"

namespace tq4 {

// The kinds of failure a user acts on differently.
enum class TOpenFailureKind : std::uint8_t { NoSuchPort, NotSerialPort, Busy, NoPermission, Other };

struct TOpenFailure {
  TOpenFailureKind kind = TOpenFailureKind::Other;
  // What the port said beyond the kind, with the port's name taken off
  // ("locked by process 42 (/run/lock/LCK..ttyUSB0)"), or the dialout hint
  // for a missing permission; may be empty.
  std::string detail;
};

// Sorts the port's recorded failure `e` of the port named `port`.
TOpenFailure ClassifyOpenFailure(const TPortOpenError& e, const std::string& port);

// The reason without the port's name, for a line that is about the port the
// settings name (the window's report): "no such port", "not a serial port",
// "busy, locked by process 42 (/run/lock/LCK..ttyUSB0)", "no permission; join
// the dialout group (sudo usermod -aG dialout $USER) and log in again",
// "cannot open: Input/output error".
std::string PortOpenFailureReason(const TPortOpenError& e, const std::string& port);

// The reason with the port's name, said once: "no such port: /dev/ttyUSB7",
// "not a serial port: /tmp", "port busy: /dev/ttyUSB0: locked by process 42
// (/run/lock/LCK..ttyUSB0)", "no permission to open /dev/ttyUSB0: join the
// dialout group ...". The console tools print it after their name.
std::string PortOpenFailureText(const TPortOpenError& e, const std::string& port);

// The window's report line for a readout whose port did not open, after the
// time prefix: "Port locked: no such port."
std::string PortLockedReportText(const TPortOpenError& e, const std::string& port);

}  // namespace tq4
