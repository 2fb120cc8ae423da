#!/bin/sh
# "Find adapters" in the Qt window, driven by real key presses: tq4_cfg on a
# virtual display of this test's own (Xvfb, Qt's xcb platform), xdotool
# sending X key events as a keyboard would, the simulated adapter at 5 with
# one more at 7 and two at 9 whose replies garble each other. Alt+S, F opens
# the dialog; the range 0..12 typed and Enter scan it; once the summary
# shows (read from the screen by OCR) Down, Down (onto the damaged reply),
# Up and Enter must use the adapter at 7: the settings file then holds it
# and Alt+R asks it. Then "All baud rates" (Alt+A) and Enter find, besides
# those at 19200, one more adapter that answers only at 38400: End and Enter
# use it, the settings file holds its address and rate, and Alt+R asks it
# there. The roster beside the settings names the adapter at 7 "Boiler
# room": the status bar and the find's list show it, and the find's adapters
# are noted in the roster. Pictures go to OUTDIR (qt-find-*.png).
# Usage: find_adapters_keys_xcb.sh TQ4_CFG TQ4_DEVSIM OUTDIR
set -eu
. "$(dirname "$0")/../test_helpers.sh"
program=$1 devsim=$2 out=$3

tq4_window_test find_adapters_keys_xcb "$out" qt-find Xvfb xdotool import tesseract
app_pid="" sim_pid="" tq4_pids="app_pid sim_pid"
shot() { import -window root "$out/qt-find-$1.png" 2>/dev/null || true; }
fail() {
  say "FAILED: $*"
  shot failed
  [ ! -s "$work/app.log" ] || cat "$work/app.log"
  exit 1
}
ocr() { tq4_ocr "$1"; }
key() { xdotool key --delay 80 "$@"; }

tq4_display
export QT_QPA_PLATFORM=xcb

"$devsim" --link "$work/tty" --address 5 --counter-rate 0 --baud 19200 --add-adapter 7,0x2222 \
  --add-adapter 9,0x3333 --add-adapter 9,0x4444 --add-adapter 77,0x7777,,,,,38400 \
  >"$work/sim.log" 2>&1 &
sim_pid=$!
tq4_wait 10 grep -q '^ready ' "$work/sim.log" || fail "the simulator did not start: $(cat "$work/sim.log")"

# The program in a folder of its own, its settings file beside it; no
# adapter address in it, so readouts go to 0xFF until one is chosen.
cp "$program" "$work/tq4_cfg"
printf '[LINK]\nComPort=%s\nBaudRate=19200\n' "$work/tty" >"$work/tq4_cfg.ini"
printf '[SN 2222]\nSerial=2222\nAddress=7\nBaud=19200\nPort=%s\nLabel=Boiler room\n' "$work/tty" \
  >"$work/tq4_roster.ini"
"$work/tq4_cfg" >"$work/app.log" 2>&1 &
app_pid=$!
tq4_wait 30 tq4_window '^TQ4 Cfg lite$' >/dev/null || fail "the main window did not show"
main=$(tq4_window '^TQ4 Cfg lite$')
xdotool windowfocus --sync "$main" 2>/dev/null || true

key alt+s
key f
tq4_wait 10 tq4_window '^Find adapters$' >/dev/null || fail "Alt+S, F did not open Find adapters"
dialog=$(tq4_window '^Find adapters$')
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
tq4_wait 10 ocr_holds "$dialog" 'Addresses' || fail "the dialog does not show its range"
# The range: the first box has the focus; Tab goes to the second.
key ctrl+a
xdotool type --delay 80 0
key Tab ctrl+a
xdotool type --delay 80 12
key Return
tq4_wait 60 ocr_holds "$dialog" 'adapters, 1 damaged' ||
  fail "the scan of 0..12 did not end with its summary: $(cat "$work/ocr.txt")"
say "the dialog shows: $(tr -s '\n' ' ' <"$work/ocr.txt")"
shot scanned
grep -q '2 adapters, 1 damaged reply at 0..12' "$work/ocr.txt" ||
  fail "the summary does not count 2 adapters and 1 damaged reply at 0..12"

# The first adapter is current. The damaged reply is listed last; 7 comes
# first or second (second unless 5's reply came late and 5 was asked
# again). Down twice goes onto the damaged reply, Up back to 7, Enter uses it.
at7=$(grep -E '^(Address [57] |something answers)' "$work/ocr.txt" | grep -n '^Address 7 ' | cut -d: -f1)
[ "$at7" = 1 ] || [ "$at7" = 2 ] || fail "the adapter at 7 is not listed first or second"
key Down Down
shot list-focus
if [ "$at7" = 2 ]; then key Up; else key Up Up; fi
key Return
tq4_wait 10 grep -q '^AdapterAddr=0x07' "$work/tq4_cfg.ini" ||
  fail "Down and Enter did not use the adapter at 7: $(cat "$work/tq4_cfg.ini")"
tq4_window '^Find adapters$' >/dev/null && fail "the dialog stayed open after Enter"
before=$(grep -c '^request ' "$work/sim.log" || true)
# Without a window manager nobody gives the main window the focus back.
xdotool windowfocus --sync "$main" 2>/dev/null || true
key alt+r
asked() { grep '^request ' "$work/sim.log" | tail -n +$((before + 1)) | grep -q '^request 07 '; }
tq4_wait 10 asked || fail "Alt+R after the choice sent no request to 7"
tq4_wait 10 ocr_holds "$main" '19200, 7, open: Boiler room' ||
  fail "the status bar does not name the adapter at 7 by its label: $(cat "$work/ocr.txt")"
shot chosen

# Every baud rate: Alt+A checks the box, and the dialog says beforehand what
# it will do and how long it may take; Enter starts.
key alt+s
key f
tq4_wait 10 tq4_window '^Find adapters$' >/dev/null || fail "Alt+S, F did not open Find adapters again"
dialog=$(tq4_window '^Find adapters$')
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
key alt+a
tq4_wait 10 ocr_holds "$dialog" 'Looking at 8 baud rates' ||
  fail "Alt+A did not say what the find does: $(cat "$work/ocr.txt")"
shot all-rates-plan
before=$(grep -c '^request ' "$work/sim.log" || true)
key Return
tq4_wait 60 ocr_holds "$dialog" 'answers at 2 of 8 baud rates' ||
  fail "the find did not end with its summary: $(cat "$work/ocr.txt")"
say "the dialog shows: $(tr -s '\n' ' ' <"$work/ocr.txt")"
shot all-rates
grep -q 'Address 77 (0x4D) at 38400 baud: SN=7777 Status=C000' "$work/ocr.txt" ||
  fail "the adapter at 38400 baud is not listed"
grep -q 'Address 7 (0x07) at 19200 baud: SN=2222 Status=C000 *(Boiler room)' "$work/ocr.txt" ||
  fail "the adapter at 7 is not listed at 19200 with its label"
# The find began with the broadcast read of the address.
grep '^request ' "$work/sim.log" | tail -n +$((before + 1)) | head -n 1 | grep -q '^request FF .* 0A' ||
  fail "the find did not begin with a broadcast: $(grep '^request ' "$work/sim.log" | tail -n +$((before + 1)) | head -n 3)"
key End Return
tq4_wait 10 grep -q '^BaudRate=38400' "$work/tq4_cfg.ini" ||
  fail "End and Enter did not take the rate 38400: $(cat "$work/tq4_cfg.ini")"
grep -q '^AdapterAddr=0x4D' "$work/tq4_cfg.ini" || fail "the address 77 was not taken: $(cat "$work/tq4_cfg.ini")"
grep -A 4 '^\[SN 7777\]' "$work/tq4_roster.ini" | grep -q '^Baud=38400' &&
  grep -A 6 '^\[SN 2222\]' "$work/tq4_roster.ini" | grep -q '^Label=Boiler room' ||
  fail "the roster does not hold the find's adapter at 38400 and the label typed: $(cat "$work/tq4_roster.ini")"
before=$(grep -c '^request ' "$work/sim.log" || true)
xdotool windowfocus --sync "$main" 2>/dev/null || true
key alt+r
asked() { grep '^request ' "$work/sim.log" | tail -n +$((before + 1)) | grep -q '^request 4D '; }
tq4_wait 10 asked || fail "Alt+R after the find sent no request to 77"
tq4_wait 10 ocr_holds "$main" 'SN=7777 Addr=0x4D' || fail "the readout at 38400 baud does not show SN=7777: $(cat "$work/ocr.txt")"
shot all-rates-chosen
say "pictures in $out (qt-find-*.png)"
say "passed"
