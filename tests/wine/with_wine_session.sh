#!/bin/sh
# Runs a command in a fresh Wine session of a Windows build tree: a new Wine
# prefix (BUILD/wineprefix; a wineserver left running in the old one is
# stopped first), one virtual display (Xvfb) for the whole session, and one
# persistent wineserver, so each Wine program starts in a fraction of a
# second. Wine gives the prefix its desktop once, with the display of the
# first program that needs one: the session's first program runs on the
# session's display, so every later one, console test or window, has it too.
# Everything it started is stopped when the command ends, also on failure.
# Exits with the command's status. Usage: with_wine_session.sh BUILD COMMAND...
set -eu
. "$(dirname "$0")/../test_helpers.sh"
build=$(cd "$1" && pwd)
shift
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

xvfb_pid=""
stop() {
  "$wineserver" -k >>"$build/wineserver.log" 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap stop EXIT
trap 'exit 1' INT TERM

[ -d "$WINEPREFIX" ] && { "$wineserver" -k >/dev/null 2>&1 || true; }
rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
mkdir -p "$WINEPREFIX"
if command -v Xvfb >/dev/null 2>&1; then
  tq4_start_xvfb "$build" >/dev/null || {
    echo "with_wine_session: Xvfb did not start (see $build/xvfb.log): the window tests will skip"
    unset DISPLAY
  }
else
  echo "with_wine_session: no Xvfb (Debian package xvfb): the window tests will skip"
  unset DISPLAY
fi
"$wineserver" -p >"$build/wineserver.log" 2>&1
"$build/wine-run" cmd.exe /c exit >>"$build/wineserver.log" 2>&1
status=0
"$@" || status=$?
exit $status
