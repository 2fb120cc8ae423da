/* A minimal C scanner, the floor of the scan benchmark (scan_floor.c). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Scans from..to on `port` at `baud`; the replies heard, -1 on a port error. */
int ScanFloor(const char* port, long baud, int from, int to);

#ifdef __cplusplus
}
#endif
