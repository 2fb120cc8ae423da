#!/bin/sh
# tq4-read.exe under Wine against the worked example's simulated adapter (see
# with_devsim.sh, which sets TQ4_WINE_COM): the readout report (the first of a
# run has no Interval line), then the checked address set and the address read. Prints what differs and exits non-zero on the first mismatch.
set -eu
wine_run=$1 exe=$2
fail() {
  echo "tq4_read_check: $1" >&2
  printf '%s\n' "$2" >&2
  exit 1
}

out=$("$wine_run" "$exe" --port "$TQ4_WINE_COM" --baud 9600 | tr -d '\r') ||
  fail "readout failed" "$out"
printf '%s\n' "$out" | sed -n 1p | grep -Eq '^[0-9]{2}:[0-9]{2}:[0-9]{2}: OK  SN=1234 Addr=0x05\(5\)$' ||
  fail "unexpected first line" "$out"
printf '%s\n' "$out" | sed -n 2p | grep -Eq '^IO time = [0-9]\.[0-9]{3} Sec$' ||
  fail "unexpected IO time line" "$out"
[ "$(printf '%s\n' "$out" | sed -n 11p)" = " 8: (0xFFFFFFFF)  4294967295" ] ||
  fail "unexpected counter 8" "$out"
[ "$(printf '%s\n' "$out" | sed -n 13p)" = "[X][ ][ ][ ][ ][ ][ ][X]  [ ][ ][ ][ ][ ][ ]  [X][X]" ] ||
  fail "unexpected status line" "$out"

out=$("$wine_run" "$exe" --port "$TQ4_WINE_COM" --adapter 5 --set-address 6 | tr -d '\r') ||
  fail "address set failed" "$out"
[ "$out" = "$(printf 'Read device info...\nAddress: 5 (0x05)\nCheck address 6 is free...\nSet new address 6\nO.K.\nO.K. SN=1234 answers at 6, as before')" ] ||
  fail "unexpected address set output" "$out"
out=$("$wine_run" "$exe" --port "$TQ4_WINE_COM" --adapter 6 --read-address | tr -d '\r') ||
  fail "address read failed" "$out"
[ "$out" = "$(printf 'Read device info...\nAddress: 6 (0x06)')" ] ||
  fail "unexpected address read output" "$out"
echo "tq4-read: readout, address read and set through $TQ4_WINE_COM passed"
