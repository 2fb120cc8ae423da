#!/bin/sh
# The Qt window driven by real key presses: tq4_cfg on a virtual display of
# this test's own (Xvfb, Qt's xcb platform), xdotool sending X key events as
# a keyboard would, the simulated adapter at address 5 logging the bytes that
# reach it. The focus starts on Request (Enter presses it); Tab and
# Shift+Tab walk report, Request, Auto, interval, and the log controls (in
# sight at the default size) only while they are in sight; Enable Log
# switches the data log; F10 and Alt
# enter the menu bar. Alt+R shows the report; Alt+A opens the address dialog, "6" and
# Enter must send the set command to 6 and nothing else (with the focus left
# in the old address, the same keys sent the offered address 1). The window
# carries the built-in icon in both sizes.
# Pictures go to OUTDIR (qt-keys-*.png).
# Usage: tq4_cfg_keys_xcb.sh TQ4_CFG TQ4_DEVSIM OUTDIR
set -eu
program=$1 devsim=$2 out=$3
. "$(dirname "$0")/../test_helpers.sh"

tq4_window_test tq4_cfg_keys_xcb "$out" qt-keys Xvfb xdotool xprop import
app_pid="" sim_pid="" tq4_pids="app_pid sim_pid"
# A picture; the pause only lets the windows paint, nothing is checked after it.
shot() {
  sleep 0.5
  import -window root "$out/qt-keys-$1.png" 2>/dev/null || true
}
fail() {
  say "FAILED: $*"
  shot failed
  [ ! -s "$work/app.log" ] || cat "$work/app.log"
  exit 1
}
# X key events go into the queue of the window with the focus, in order: each
# step below waits for what the keys must bring about, not for a time.
key() { xdotool key --delay 80 "$@"; }
# Waits up to $1 seconds (scaled) for a visible X window named $2; prints its id.
window() {
  timeout "$(tq4_scaled "$1")" xdotool search --sync --onlyvisible --name "$2" 2>/dev/null |
    head -n 1 | grep .
}
# The number of requests the simulator has logged.
requests() { grep -c 'request ' "$work/sim.log" || true; }
more_requests_than() { [ "$(requests)" -gt "$1" ]; }

tq4_display
export QT_QPA_PLATFORM=xcb

"$devsim" --link "$work/tty" --address 5 --counter-rate 0 >"$work/sim.log" 2>&1 &
sim_pid=$!
tq4_wait 10 tq4_has_line '^ready ' "$work/sim.log" || fail "the simulator did not start: $(cat "$work/sim.log")"

# The program in a folder of its own, its settings file beside it.
cp "$program" "$work/tq4_cfg"
printf '[LINK]\nComPort=%s\nBaudRate=19200\n' "$work/tty" >"$work/tq4_cfg.ini"
"$work/tq4_cfg" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(window 30 '^TQ4 Cfg lite$') || fail "the main window did not show"
xdotool windowfocus --sync "$main" 2>/dev/null || true
shot start
# The built-in icon reaches the window system in both sizes.
icon=$(xprop -id "$main" _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' | sort | tr '\n' ' ')
[ "$icon" = "Icon (128 x 128) Icon (32 x 32) " ] || fail "the window's icon is not set: '$icon'"

# Deadlines stretch with TQ4_TEST_TIME_SCALE, as in the other tests.
scale_time=$(awk -v s="${TQ4_TEST_TIME_SCALE:-1}" 'BEGIN { if (s + 0 <= 0) s = 1; print s }')
# Waits up to $1 seconds (scaled) until the shell condition $2 holds.
wait_for() {
  for _ in $(seq "$(awk -v t="$1" -v s="$scale_time" 'BEGIN { printf "%d", t * s * 10 }')"); do
    eval "$2" && return 0
    sleep 0.1
  done
  eval "$2"
}
requests() { grep -c '^request ' "$work/sim.log" || true; }
setting() { tr -d '\r' <"$work/tq4_cfg.ini" | grep -qxF "$1"; }
logfile_before=$(tr -d '\r' <"$work/tq4_cfg.ini" | grep '^LogFile=' || true)

# The focus starts on Request, and Enter presses it.
key Return
wait_for 10 '[ "$(requests)" -ge 1 ]' || fail "Enter on the first focus sent no request"
# Tab walks Request, Auto, interval: the typed interval is stored.
key Tab Tab ctrl+a
xdotool type --delay 80 7
wait_for 10 'setting Interval=7' || fail "Tab Tab did not reach the interval edit"
# At the default width the log controls are in sight and in the Tab order:
# Tab goes on to the log file edit and Enable Log, which switches the data
# log (a readout then writes a line); then to the report pane (which passes
# Tab on) and round to Request.
key Tab ctrl+a
xdotool type --delay 40 "$work/data.log"
wait_for 10 "setting 'LogFile=$work/data.log'" || fail "Tab did not reach the log file edit"
key Tab space
wait_for 10 'setting EnableLog=1' || fail "Tab and Space did not tick Enable Log"
key Tab Tab Return
wait_for 10 'grep -q ">  OK " "$work/data.log" 2>/dev/null' ||
  fail "with Enable Log ticked, Tab round to Request and Enter wrote no data log line"
shot log-enabled
# Shift+Tab walks back: report pane, Enable Log, log file, the interval.
key shift+Tab shift+Tab shift+Tab shift+Tab ctrl+a
xdotool type --delay 80 4
wait_for 10 'setting Interval=4' || fail "Shift+Tab did not come back to the interval edit"
shot tab-order

# Made narrower than the bottom bar, the log controls are out of sight and
# out of the Tab order: Tab goes from the interval to the report pane, then
# Request.
xdotool windowsize "$main" 320 420
sleep 0.5
n=$(requests)
key Tab
xdotool type --delay 80 q
key Tab Return
wait_for 10 '[ "$(requests)" -gt "$n" ]' || fail "Tab from the interval did not come round to Request"
setting "LogFile=$work/data.log" || fail "a key typed after the interval changed LogFile, out of sight"

# F10 and Alt put the menu bar on its first title: Down opens File, Enter
# chooses Read data.
n=$(requests)
key F10
shot f10
key Down Return
wait_for 10 '[ "$(requests)" -gt "$n" ]' || fail "F10 Down Enter did not read the adapter"
n=$(requests)
key alt
shot alt
key Down Return
wait_for 10 '[ "$(requests)" -gt "$n" ]' || fail "Alt Down Enter did not read the adapter"
# Escape leaves the menu bar to the control that had the focus.
n=$(requests)
key F10 Escape Return
wait_for 10 '[ "$(requests)" -gt "$n" ]' || fail "Escape did not give the focus back to Request"

key alt+r
tq4_wait 10 tq4_has_line 'request ' "$work/sim.log" || fail "Alt+R sent nothing to the device"
shot report

key alt+a
dialog=$(window 10 'Установка адреса') || fail "Alt+A did not open the address dialog"
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool type --delay 80 6
shot addr-typed
key Return
# The set follows the check that the new address is free: three time-outs there.
tq4_wait 60 tq4_has_line 'request .*7F' "$work/sim.log" || fail "Enter sent no set command"
# A readout that reaches the device after the set shows the address change
# has ended: any further set would have come before it. Alt+R while the
# change still runs only beeps, so it is pressed again until one goes out.
xdotool windowfocus --sync "$main" 2>/dev/null || true
before=$(requests)
readout_after_set() {
  key alt+r
  tq4_wait 2 more_requests_than "$before"
}
tq4_wait 20 readout_after_set || fail "no readout reached the device after the address change"
shot addr-sent
sets=$(grep 'request .*7F' "$work/sim.log" || true)
say "set commands at the simulator: $sets"
[ "$(printf '%s\n' "$sets" | grep -c .)" = 1 ] || fail "not exactly one set command reached the device"
case "$sets" in
  *"7F 05 06") ;;
  *) fail "the set command is not 7F 05 06 (device at 5, typed 6)" ;;
esac
say "pictures in $out (qt-keys-*.png)"
say "passed"
