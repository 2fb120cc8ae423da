// The raw-mode part of a termios2 block, for the files that speak the kernel's terminal
// interface (<asm/termbits.h>, which cannot live beside <termios.h>).
#pragma once

#include <asm/termbits.h>

namespace tq4::os {

// Clears line editing, echo, signals and character translation, sets eight data bits
// without parity, and makes a read return as soon as one byte is there.
inline void MakeRaw(termios2& tio) {
  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IUCLC);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  tio.c_cflag |= CS8;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
}

}  // namespace tq4::os
