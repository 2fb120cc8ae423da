/* The yardstick for the scan benchmark: a minimal C scanner with the scan's
 * rule and nothing around it (no settings, no lock file, no decoder). For
 * each address from..to it writes the readout request, waits the request's
 * line time and one character more for the first byte of a reply, and once
 * one has begun, reads up to its CR LF (a readout's time-out at the most);
 * after the last address it listens a whole exchange's line time (ScanWait)
 * and until the late span has passed since the first request. It returns the
 * number of replies heard, or -1 when the port cannot be used. */
#define _GNU_SOURCE
#include "scan_floor.h"

#include "floor_line.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static long long NowUs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

/* Characters of ten bits at `baud`, in microseconds, rounded up. */
static long long LineUs(long chars, long baud) { return (chars * 10000000LL + baud - 1) / baud; }

/* Waits for input until `deadline` (microseconds); 1 when there is some. */
static int WaitInput(int fd, long long deadline) {
  for (;;) {
    const long long left = deadline - NowUs();
    if (left <= 0) return 0;
    struct pollfd p = {fd, POLLIN, 0};
    const struct timespec t = {left / 1000000, (left % 1000000) * 1000};
    const int n = ppoll(&p, 1, &t, NULL);
    if (n > 0) return 1;
    if (n == 0) return 0;
  }
}

/* Reads a reply begun, up to its CR LF or `deadline`; 1 when whole. */
static int ReadReply(int fd, long long deadline) {
  char last = 0;
  for (;;) {
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
      if (last == '\r' && buf[i] == '\n') return 1;
      last = buf[i];
    }
    if (!WaitInput(fd, deadline)) return 0;
  }
}

int ScanFloor(const char* port, long baud, int from, int to) {
  const int fd = open(port, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct termios tio;
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  cfsetspeed(&tio, FloorSpeed(baud));
  tcsetattr(fd, TCSANOW, &tio);
  tcflush(fd, TCIFLUSH);
  int heard = 0;
  long long first = 0;
  for (int a = from; a <= to; ++a) {
    char frame[12];
    const int n = FloorReadoutFrame((unsigned)a, frame);
    if (write(fd, frame, (size_t)n) != n) break;
    const long long sent = NowUs();
    if (a == from) first = sent;
    if (WaitInput(fd, sent + LineUs(13, baud))) heard += ReadReply(fd, sent + 1000000);
  }
  const long long tail = LineUs(96, baud) + 30000;
  long long end = NowUs() + tail;
  if (end < first + 250000) end = first + 250000;
  while (WaitInput(fd, end)) heard += ReadReply(fd, end + 1000000);
  close(fd);
  return heard;
}
