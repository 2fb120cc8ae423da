/* What the minimal C programs of the benchmarks (exchange.c, scan_floor.c)
 * share: the terminal's rate constant for a baud rate, and the readout
 * request frame "/AAFE80!SS" CR LF to an address. */
#pragma once

#include <termios.h>

static inline speed_t FloorSpeed(long baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    default:
      return B115200;
  }
}

/* Writes the 12 characters of the readout request to `address` into `frame`. */
static inline int FloorReadoutFrame(unsigned address, char frame[12]) {
  static const char hex[] = "0123456789ABCDEF";
  const unsigned char payload[3] = {(unsigned char)address, 0xFE, 0x80};
  unsigned sum = 0;
  int n = 0;
  frame[n++] = '/';
  for (int i = 0; i < 3; ++i) {
    sum += payload[i];
    frame[n++] = hex[payload[i] >> 4];
    frame[n++] = hex[payload[i] & 15];
  }
  frame[n++] = '!';
  frame[n++] = hex[(sum >> 4) & 15];
  frame[n++] = hex[sum & 15];
  frame[n++] = '\r';
  frame[n++] = '\n';
  return n;
}
