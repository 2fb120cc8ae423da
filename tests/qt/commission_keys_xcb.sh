#!/bin/sh
# "Find my bus" and "Commission" in the Qt window, driven by real key
# presses: tq4_cfg on a virtual display of this test's own (Xvfb, Qt's xcb
# platform), xdotool sending X key events as a keyboard would, the simulated
# adapter at 77. The window starts on a port that is not there; the roster
# has the adapter (SN=1234 at 77, 19200 baud) on the simulator's line.
# Alt+S, B asks first (Alt+Y says yes), then offers the simulator's line
# (Enter takes it): the settings file then holds it. Another adapter then
# takes the first one's place (SIGUSR2, SN=BEEF): Alt+S, M opens Commission;
# Enter reads it and plans address 1, Enter sets it, and Escape during the
# free check closes the dialog with no set sent; opened again, Enter, Enter
# set it (exactly one set command reaches the adapter), a label typed and
# Enter note it in the roster. Alt+S, I saves the inventory as a page, which
# holds SN=BEEF and passes tidy. Pictures go to OUTDIR (qt-commission-*.png).
# Usage: commission_keys_xcb.sh TQ4_CFG TQ4_DEVSIM OUTDIR
set -eu
. "$(dirname "$0")/../test_helpers.sh"
program=$1 devsim=$2 out=$3

tq4_window_test commission_keys_xcb "$out" qt-commission Xvfb xdotool import tesseract tidy
app_pid="" sim_pid="" tq4_pids="app_pid sim_pid"
shot() { import -window root "$out/qt-commission-$1.png" 2>/dev/null || true; }
fail() {
  say "FAILED: $*"
  shot failed
  [ ! -s "$work/app.log" ] || cat "$work/app.log"
  exit 1
}
ocr() { tq4_ocr "$1"; }
key() { xdotool key --delay 80 "$@"; }
sets() { grep -c '^request .* 7F ' "$work/sim.log" || true; }

tq4_display
export QT_QPA_PLATFORM=xcb

"$devsim" --link "$work/tty" --address 77 --counter-rate 0 >"$work/sim.log" 2>&1 &
sim_pid=$!
tq4_wait 10 grep -q '^ready ' "$work/sim.log" || fail "the simulator did not start: $(cat "$work/sim.log")"

cp "$program" "$work/tq4_cfg"
printf '[LINK]\nComPort=%s\nBaudRate=9600\n' "$work/gone" >"$work/tq4_cfg.ini"
printf '[SN 1234]\nSerial=1234\nAddress=77\nBaud=19200\nPort=%s\nLabel=\n' "$work/tty" \
  >"$work/tq4_roster.ini"
"$work/tq4_cfg" >"$work/app.log" 2>&1 &
app_pid=$!
tq4_wait 30 tq4_window '^TQ4 Cfg lite$' >/dev/null || fail "the main window did not show"
main=$(tq4_window '^TQ4 Cfg lite$')
xdotool windowfocus --sync "$main" 2>/dev/null || true

# Find my bus: nothing is sent before the yes.
# The box over the main window that reads $1 (its id).
box_with() {
  for w in $(xdotool search --onlyvisible --name '^TQ4 Cfg lite$' 2>/dev/null); do
    [ "$w" = "$main" ] || { ocr_holds "$w" "$1" && echo "$w" && return 0; }
  done
  return 1
}
key alt+s
key b
question=$(tq4_wait 10 box_with 'Ask them') || fail "Alt+S, B asked nothing: $(cat "$work/ocr.txt")"
shot bus-question
[ "$(grep -c '^request ' "$work/sim.log" || true)" = 0 ] || fail "requests went out before the yes"
xdotool windowfocus --sync "$question" 2>/dev/null || true
key alt+y
offer=$(tq4_wait 30 box_with 'at 19200 baud?') || fail "no offer of the simulator's line: $(cat "$work/ocr.txt")"
say "the offer: $(tr -s '\n' ' ' <"$work/ocr.txt")"
grep -q 'Your bus is on' "$work/ocr.txt" || fail "the offer does not say where the bus is"
shot bus-offer
xdotool windowfocus --sync "$offer" 2>/dev/null || true
key Return
tq4_wait 10 grep -q "^ComPort=$work/tty" "$work/tq4_cfg.ini" ||
  fail "Enter did not switch to the simulator's line: $(cat "$work/tq4_cfg.ini")"
grep -q '^BaudRate=19200' "$work/tq4_cfg.ini" || fail "the rate 19200 was not taken"

# Another adapter in the first one's place: SN=BEEF at 77.
kill -USR2 "$sim_pid"
xdotool windowfocus --sync "$main" 2>/dev/null || true
commission() {
  key alt+s
  key m
  tq4_wait 10 tq4_window '^Commission$' >/dev/null || fail "Alt+S, M did not open Commission"
  dialog=$(tq4_window '^Commission$')
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  tq4_wait 10 ocr_holds "$dialog" 'Connect one new adapter' || fail "Commission does not say what to do"
  key Return
  tq4_wait 30 ocr_holds "$dialog" 'gets address 1' ||
    fail "Enter did not read the adapter and plan address 1: $(cat "$work/ocr.txt")"
}
commission
shot plan
say "the dialog shows: $(tr -s '\n' ' ' <"$work/ocr.txt")"
grep -q 'Found SN=BEEF at address 77' "$work/ocr.txt" || fail "the adapter's serial is not shown"
# Enter sets: the free check asks 1; Escape then ends it and closes the dialog.
before=$(grep -c '^request ' "$work/sim.log" || true)
key Return
checking() { grep '^request ' "$work/sim.log" | tail -n +$((before + 1)) | grep -q '^request 01 '; }
tq4_wait 20 checking || fail "Enter did not start the free check of 1"
key Escape
gone() { ! tq4_window '^Commission$' >/dev/null; }
tq4_wait 20 gone || fail "Escape did not close Commission"
[ "$(sets)" = 0 ] || fail "a set went out after Escape: $(grep ' 7F ' "$work/sim.log")"
say "Escape during the free check: no set sent"

xdotool windowfocus --sync "$main" 2>/dev/null || true
commission
key Return
tq4_wait 60 ocr_holds "$dialog" 'answers at 1: confirmed' ||
  fail "Enter did not set and confirm address 1: $(cat "$work/ocr.txt")"
[ "$(sets)" = 1 ] || fail "not exactly one set command: $(grep ' 7F ' "$work/sim.log")"
grep -q '^request 4D .*7F 4D 01$' "$work/sim.log" || fail "the set is not 77 to 1: $(grep ' 7F ' "$work/sim.log")"
xdotool type --delay 80 'Boiler room'
shot label
key Return
tq4_wait 10 ocr_holds "$dialog" 'noted at address 1' || fail "Enter did not note the label: $(cat "$work/ocr.txt")"
tq4_wait 10 ocr_holds "$dialog" 'Connect the next one' || fail "the dialog does not ask for the next one"
shot next
grep -A 8 '^\[SN BEEF\]' "$work/tq4_roster.ini" | grep -q '^Label=Boiler room' &&
  grep -A 8 '^\[SN BEEF\]' "$work/tq4_roster.ini" | grep -q '^Address=1' ||
  fail "the roster does not hold SN=BEEF at 1 as Boiler room: $(cat "$work/tq4_roster.ini")"

# Save inventory: Escape closes Commission, Alt+S, I opens the save box, the
# page's name typed and Enter write it; tidy checks the page.
key Escape
tq4_wait 20 gone || fail "Escape did not close Commission"
xdotool windowfocus --sync "$main" 2>/dev/null || true
key alt+s
key i
tq4_wait 10 tq4_window '^Save inventory$' >/dev/null || fail "Alt+S, I did not open the save box"
xdotool windowfocus --sync "$(tq4_window '^Save inventory$')" 2>/dev/null || true
shot inventory-box
key ctrl+a
xdotool type --delay 20 "$work/inventory.html"
key Return
tq4_wait 10 grep -q '<td>SN=BEEF</td>' "$work/inventory.html" 2>/dev/null ||
  fail "the inventory page has no SN=BEEF: $(cat "$work/inventory.html" 2>&1)"
tidy -q -e "$work/inventory.html" || fail "tidy finds faults in the inventory page"
grep -q '<td>Boiler room</td>' "$work/inventory.html" || fail "the page has no label"
say "the inventory page holds SN=BEEF and passes tidy"
say "pictures in $out (qt-commission-*.png)"
say "passed"
