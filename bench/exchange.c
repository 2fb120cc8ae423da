/* The yardstick for the readout benchmarks: a minimal C program doing the same
 * exchange as tq4-read, with nothing around it (no settings, no lock file, no
 * look for other holders). It opens the port raw at the given rate, and COUNT
 * times sends the readout request to ADDRESS and reads until the reply frame's
 * CR LF, waiting PAUSE_MS between readouts.
 *
 * Usage: exchange PORT BAUD ADDRESS [COUNT [PAUSE_MS]]
 * Exit status 0 when every reply came, 1 otherwise. */
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "floor_line.h"

/* One readout: request out, reply in up to its CR LF (1 s at the most). */
static int Readout(int fd, unsigned address) {
  char frame[12];
  const int n = FloorReadoutFrame(address, frame);
  tcflush(fd, TCIFLUSH);
  if (write(fd, frame, (size_t)n) != n) return 0;
  char reply[512];
  size_t got = 0;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return 0;
    const ssize_t r = read(fd, reply + got, sizeof reply - got);
    if (r <= 0) return 0;
    got += (size_t)r;
    if (got >= 2 && reply[got - 2] == '\r' && reply[got - 1] == '\n') return 1;
    if (got == sizeof reply) return 0;
  }
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: exchange PORT BAUD ADDRESS [COUNT [PAUSE_MS]]\n");
    return 64;
  }
  const long count = argc > 4 ? atol(argv[4]) : 1;
  const long pauseMs = argc > 5 ? atol(argv[5]) : 0;
  const int fd = open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  struct termios tio;
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  cfsetspeed(&tio, FloorSpeed(atol(argv[2])));
  tcsetattr(fd, TCSANOW, &tio);
  int ok = 1;
  for (long i = 0; i < count && ok; ++i) {
    ok = Readout(fd, (unsigned)strtoul(argv[3], NULL, 0));
    if (pauseMs > 0 && i + 1 < count) {
      const struct timespec t = {pauseMs / 1000, (pauseMs % 1000) * 1000000L};
      nanosleep(&t, NULL);
    }
  }
  close(fd);
  return ok ? 0 : 1;
}
