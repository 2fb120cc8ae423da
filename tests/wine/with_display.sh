#!/bin/sh
# Runs a command with an X display for Wine: the caller's DISPLAY when it has
# one, else a virtual display of its own (xvfb-run). Every Wine program of the
# command must see the same display: Wine makes its desktop once, with the
# display of the first program that needs it, and a desktop made without one
# leaves every later window of the session without one too.
# Usage: with_display.sh COMMAND [ARG...]
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "with_display: SKIPPED: no DISPLAY and xvfb-run is missing (Debian package xvfb)"
  exit 77
fi
exec xvfb-run -a -s "-screen 0 1024x768x24" "$@"
