// The serial devices present on this machine, for the COM port dialog's list and
// tq4-read --list-ports. One backend file per operating system, chosen by the
// build: os/SerialDeviceList_posix.cpp, os/SerialDeviceList_win32.cpp.
#pragma once

#include <string>
#include <vector>

namespace tq4 {

// Names the user can pick as a port, sorted within each kind. On POSIX: the
// /dev/ttyS* devices behind a real UART, /dev/ttyUSB*, /dev/ttyACM*, then the
// stable names under /dev/serial/by-id. `root` is prefixed to every path
// looked at (tests point it at a fake tree); the names returned never carry it.
// On Windows: the ports in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, in natural order
// (COM2 before COM10); a non-empty `root` names a key under HKEY_CURRENT_USER to
// read instead (tests fill one).
std::vector<std::string> ListSerialDevices(const std::string& root = "");

// How port names are written on this system, for help texts.
const char* SerialPortNameHelp();

}  // namespace tq4
