#!/bin/sh
# tq4_cfg.exe under Wine driven by real key presses: xdotool sends X key
# events to Wine on a virtual display of this test's own, as a keyboard
# would; cfg_probe.exe only reads what the windows show, and the simulated
# adapter logs the bytes that reach it. Passes:
#   96 dpi, English locale (ANSI code page 1252): the focus starts on
#     Request and Tab / Shift+Tab go through every control in reading order;
#     Alt+R shows the report within the exchange's time-out; Alt+A opens the
#     address dialog in the new address, "6" and Enter send exactly 6; the
#     Russian texts have their glyphs; the windows lie on the screen;
#   120 and 144 dpi: the main window and the address dialog lie on the
#     screen (Alt+A, then Escape).
# The test has its own Wine prefix (Wine's fonts, package fonts-wine, in its
# Fonts folder; the dpi in the registry, the prefix's wineserver restarted for
# each dpi) and its own display, so no other test's window takes the keys.
# Pictures of each pass go to OUTDIR.
# Usage: tq4_cfg_keys.sh WINE_RUN TQ4_CFG_EXE CFG_PROBE_EXE DEVSIM PRELOAD PREFIX OUTDIR
set -eu
wine_run=$1 exe=$2 probe=$3 devsim=$4 preload=$5 prefix=$6 out=$7
. "$(dirname "$0")/../test_helpers.sh"

skip() {
  echo "tq4_cfg_keys: SKIPPED: $*"
  exit 77
}
for tool in Xvfb xdotool import; do
  command -v $tool >/dev/null 2>&1 || skip "$tool is missing (scripts/setup installs it)"
done
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver) || skip "wineserver is missing"

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/keys-*.png
work=$(mktemp -d)
xvfb_pid="" app_pid="" sim_pid=""
export WINEPREFIX="$prefix" WINEDEBUG=-all
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  "$wineserver" -k >>"$work/wineserver.log" 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "tq4_cfg_keys: FAILED: $*"
  shot failed
  exit 1
}
say() { echo "tq4_cfg_keys: $*"; }
probe() { "$wine_run" "$probe" "$@"; }
# A picture; the pause only lets the windows paint, nothing is checked after it.
shot() {
  sleep 0.5
  import -window root "$out/keys-$pass-$1.png" 2>/dev/null || true
}
# X key events queue up for the window with the focus, in order; each step
# waits for what its keys must bring about.
key() { xdotool key --delay 80 "$@"; }
# The control with the focus, as "ID CLASS".
focus_id() { probe focus | awk '{print $2}'; }
# Succeeds when the focus is on the control with id $1 / is not on $1.
focus_on() { [ "$(focus_id)" = "$1" ]; }
focus_off() { [ "$(focus_id)" != "$1" ]; }
# Presses the keys $@ and waits until the focus has left the control it was on.
key_moving_focus() {
  from=$(focus_id)
  key "$@"
  tq4_wait 5 focus_off "$from" || true
}
# Succeeds when status panel 1 is empty ("Receive" shows while an exchange runs).
no_receive() { [ -z "$(probe status 1)" ]; }
requests() { grep -c 'request ' "$work/sim.log" || true; }
more_requests_than() { [ "$(requests)" -gt "$1" ]; }

# The display: 1024 x 768, like the screen of the issue that found the 144
# dpi window running off its edges.
tq4_start_xvfb "$work" >"$work/xvfb.err" || skip "Xvfb did not start: $(cat "$work/xvfb.err")"

# A fresh prefix with Wine's own fonts: MS Sans Serif with Wine's metrics
# instead of whatever face Wine would otherwise substitute.
"$wineserver" -k >/dev/null 2>&1 || true
rm -rf "$prefix" "$prefix.lock"
mkdir -p "$prefix"
pass=boot
"$wine_run" cmd.exe /c exit >/dev/null 2>&1
if [ -d /usr/share/wine/fonts ]; then
  mkdir -p "$prefix/drive_c/windows/Fonts"
  cp /usr/share/wine/fonts/* "$prefix/drive_c/windows/Fonts/"
  say "Wine's fonts (fonts-wine) copied into the prefix"
else
  say "fonts-wine is not installed: Wine substitutes its fonts"
fi
"$wineserver" -w

mkdir -p "$work/app"
cp "$exe" "$work/app/tq4_cfg.exe"

# One pass at DPI in LOCALE; FULL=1 runs the keyboard checks too.
run_pass() {
  dpi=$1 locale=$2 full=$3
  pass="${dpi}dpi"
  say "--- pass at $dpi dpi, LANG=$locale"
  "$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    >/dev/null 2>&1
  "$wineserver" -w # the registry is saved; the next programs read the new dpi
  "$wineserver" -p >>"$work/wineserver.log" 2>&1

  link="$prefix/dosdevices/com24"
  "$devsim" --link "$link" --address 5 --counter-rate 0 >"$work/sim.log" 2>&1 &
  sim_pid=$!
  tq4_wait 10 tq4_has_line '^ready ' "$work/sim.log" || fail "the simulator did not start: $(cat "$work/sim.log")"
  printf '[LINK]\r\nComPort=COM24\r\nBaudRate=19200\r\n' >"$work/app/tq4_cfg.ini"

  LANG=$locale LC_ALL=$locale LD_PRELOAD="$preload" "$wine_run" "$work/app/tq4_cfg.exe" \
    >"$work/app.log" 2>&1 &
  app_pid=$!
  probe wait-main 120 >/dev/null || fail "the main window did not show"
  xwin=$(xdotool search --sync --name '^TQ4 Cfg lite$' | head -n 1)
  xdotool windowfocus --sync "$xwin" 2>/dev/null || true
  tq4_wait 10 focus_on 201 || true # the focus starts on Request (checked below)
  shot start
  probe on-screen || fail "the main window is not on the screen at $dpi dpi"

  if [ "$full" = 1 ]; then
    # Tab and Shift+Tab in reading order; the focus starts on Request.
    order="$(focus_id)"
    for _ in 1 2 3 4 5 6; do
      key_moving_focus Tab
      order="$order $(focus_id)"
    done
    say "Tab goes through: $order"
    [ "$order" = "201 202 203 204 205 200 201" ] ||
      fail "Tab order is \"$order\", not Request, Auto, interval, log file, Enable Log, report, Request (201 202 203 204 205 200 201)"
    back="$(focus_id)"
    for _ in 1 2; do
      key_moving_focus shift+Tab
      back="$back $(focus_id)"
    done
    [ "$back" = "201 200 205" ] || fail "Shift+Tab goes \"$back\", not Request, report, Enable Log"
    key Tab Tab # back on Request
    tq4_wait 5 focus_on 201 || fail "two Tabs from Enable Log did not come back to Request"

    # Alt+R: the report within the exchange's 5 s time-out, no menu mode
    # left by the Alt key (in it, the exchange waited until Escape).
    key alt+r
    probe wait-text 200 'SN=1234' 5 >"$work/report.txt" ||
      fail "Alt+R gave no report within 5 s: $(cat "$work/report.txt")"
    cat "$work/report.txt"
    probe menu-mode || fail "Alt+R left the window in menu mode"
    io=$(sed -n 's/^IO time = \([0-9]*\)\..*/\1/p' "$work/report.txt")
    [ -n "$io" ] && [ "$io" -lt 5 ] || fail "the readout took its time-out or longer"
    tq4_wait 5 no_receive || fail "\"Receive\" still shows after the report"
    shot report

    # Alt+A: the focus in the new address with its text selected; "6" and
    # Enter send exactly 6.
    key alt+a
    probe wait-dialog addr 10 >/dev/null || fail "Alt+A did not open the address dialog"
    tq4_wait 5 focus_on 404 || true # checked below
    probe menu-mode || fail "Alt+A left the window in menu mode"
    f=$(probe focus)
    sel=$(probe selection)
    say "address dialog: $f, $sel"
    [ "$(echo "$f" | awk '{print $2}')" = 404 ] ||
      fail "the address dialog opened with the focus on \"$f\", not the new address (404)"
    [ "$sel" = "selection 1" ] || fail "the offered address 1 is not selected: $sel"
    probe cyrillic || fail "a Russian text is drawn without its glyphs"
    probe on-screen || fail "the address dialog is not on the screen"
    xdotool type --delay 80 6
    typed() { [ "$(probe focus | cut -d' ' -f4-)" = 6 ]; }
    tq4_wait 5 typed || fail "\"6\" typed does not show in the new address: $(probe focus)"
    shot addr-typed
    key Return
    probe wait-gone addr 10 >/dev/null || fail "Enter did not close the address dialog"
    # The set follows the check that the new address is free (a time-out).
    tq4_wait 15 tq4_has_line 'request .*7F 05' "$work/sim.log" || fail "Enter sent no set command"
    # A second set would follow within the command: the line is looked at a
    # while longer (an absence has no event to wait for).
    sleep 1
    sets=$(grep 'request .*7F' "$work/sim.log" || true)
    say "set commands at the simulator: $sets"
    [ "$(printf '%s\n' "$sets" | grep -c .)" = 1 ] || fail "not exactly one set command reached the device"
    case "$sets" in
      *"7F 05 06") ;;
      *) fail "the set command is not 7F 05 06 (device at 5, typed 6)" ;;
    esac
    probe status 2
    shot addr-sent
  else
    key alt+a
    probe wait-dialog addr 10 >/dev/null || fail "Alt+A did not open the address dialog"
    shot addr
    probe on-screen || fail "a window is off the screen at $dpi dpi"
    key Escape
    probe wait-gone addr 10 >/dev/null || fail "Escape did not close the address dialog"
  fi

  # File > Exit from the keyboard: Alt alone enters the menu bar ("File" has
  # no mnemonic), Enter opens File, x chooses E&xit.
  # Typed at a person's pace: Wine's menu loop drops keys that come before it
  # runs, and does not report its mode to another program; only the end is
  # awaited.
  key alt
  sleep 0.4
  key Return
  sleep 0.4
  key x
  tq4_wait 10 tq4_gone "$app_pid" || true
  kill -0 "$app_pid" 2>/dev/null && fail "Alt+F, X did not end the program"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  "$wineserver" -k >>"$work/wineserver.log" 2>&1 || true
  "$wineserver" -w >>"$work/wineserver.log" 2>&1 || true
}

run_pass 96 C.UTF-8 1
run_pass 120 C.UTF-8 0
run_pass 144 C.UTF-8 0
say "pictures in $out (keys-*.png)"
say "Wine cannot show: the Windows fonts themselves (Wine's MS Sans Serif and Tahoma stand"
say "  for them, so which face an English Windows gives the Cyrillic form font is not seen),"
say "  a dpi change while the program runs (WM_DPICHANGED; Wine reads the dpi at start),"
say "  more than one monitor, a taskbar that shrinks the work area, Windows' own handling of"
say "  the Alt key (Wine's is what is tested), and the title bars (no window manager)"
say "passed"
