// The line block (rate, framing, flow control) in the terms of the kernel's termios2.
// Part of the POSIX backend of the serial-device layer (SerialDevice_posix.cpp).
#pragma once

#include <asm/termbits.h>

#include "port/Port_new.h"

namespace tq4::os {

// Puts `tio` in raw mode and sets in it the rate (any rate, through BOTHER where it
// is not a standard one), data bits, parity, stop bits, RTS handshaking, XON/XOFF
// flow and its characters of `dcb`; DTR and RTS themselves are the caller's. Returns
// whether every part has a termios form (one and a half stop bits become two).
bool SetLineBlock(const TDcb& dcb, termios2& tio);

}  // namespace tq4::os
