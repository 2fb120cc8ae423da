#!/bin/sh
# Runs a command with an X display for Wine: the caller's DISPLAY when it has
# one, else a virtual display of its own (Xvfb, stopped when the command ends).
# Every Wine program of the command must see the same display: Wine makes its
# desktop once, with the display of the first program that needs it, and a
# desktop made without one leaves every later window of the session without
# one too.
# Usage: with_display.sh COMMAND [ARG...]
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with_display: SKIPPED: no DISPLAY and Xvfb is missing (Debian package xvfb)"
  exit 77
fi
. "$(dirname "$0")/../test_helpers.sh"
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
if ! tq4_start_xvfb "$work" >"$work/xvfb.err"; then
  echo "with_display: SKIPPED: Xvfb did not start: $(cat "$work/xvfb.err")"
  exit 77
fi
status=0
"$@" || status=$?
exit $status
