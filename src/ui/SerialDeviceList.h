// The serial devices present on this machine, for the COM port dialog's list.
// One backend file per operating system, chosen by the build.
#pragma once

#include <string>
#include <vector>

namespace tq4 {

// Names the user can pick as a port, sorted within each kind. On POSIX: the
// /dev/ttyS* devices behind a real UART, /dev/ttyUSB*, /dev/ttyACM*, then the
// stable names under /dev/serial/by-id. `root` is prefixed to every path
// looked at (tests point it at a fake tree); the names returned never carry it.
std::vector<std::string> ListSerialDevices(const std::string& root = "");

}  // namespace tq4
