#!/bin/sh
# The Qt window as a person meets it, driven by real key presses (xdotool on
# a virtual display of this test's own, Qt's xcb platform), the simulated
# adapter at 5 logging the bytes that reach it:
#   - the status bar says a data log that cannot be written, and what a
#     readout of a silent address heard ("No reply from 9 at 19200 baud");
#   - at QT_SCALE_FACTOR 1 and 1.5 the default window shows the report's
#     last line (the 16 status cells, 52 characters) whole: its ink is as
#     wide as 52/22 of the 22-character "Pwr_Bat" line above it and ends
#     inside the pane;
#   - Ctrl+C puts the whole report on the clipboard;
#   - the free check before an address set shows "Asking 6, 1 of 3..." in a
#     box whose Escape cancels it: no set reaches the adapter;
#   - after a set from the address the readouts ask, Enter on the question
#     (yes by default) makes them follow: the settings file holds 6 and
#     Alt+R asks 6; status panel 0 names the adapter in use;
#   - a busy port names its holder: tq4-read asking the window's port says
#     "another TQ4 window (PID n)", and the window asking a port tq4-read
#     holds says "tq4-read (process n)" in its report;
#   - the window's place is kept: moved and resized, closed by File, Exit,
#     the program starts again at that place (File, Exit: F10 Down x); a kept place off the screen
#     starts on the screen; the COM port dialog opens over the window.
# Pictures go to OUTDIR (qt-says-*.png): look at them.
# Usage: tq4_cfg_says_xcb.sh TQ4_CFG TQ4_DEVSIM TQ4_READ OUTDIR
set -eu
. "$(dirname "$0")/../test_helpers.sh"
program=$1 devsim=$2 reader=$3 out=$4

tq4_window_test tq4_cfg_says_xcb "$out" qt-says Xvfb xdotool import convert tesseract xclip
app_pid="" sim_pid="" holder_pid="" tq4_pids="app_pid holder_pid sim_pid"
stop_app() {
  [ -z "$app_pid" ] || { kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; }
  app_pid=""
}
shot() { import -window root "$out/qt-says-$1.png" 2>/dev/null || true; }
fail() {
  say "FAILED: $*"
  shot failed
  [ ! -f "$work/ocr.png" ] || cp "$work/ocr.png" "$out/qt-says-failed-ocr.png"
  [ ! -s "$work/app.log" ] || cat "$work/app.log"
  exit 1
}
key() { xdotool key --delay 80 "$@"; }
# The text of window $1 as OCR reads it (tq4_ocr), inverted (the report is
# light on black) and read as one block of text.
tq4_ocr_psm="--psm 6"
ocr() { tq4_ocr "$1" -negate; }
requests() { grep -c '^request ' "$work/sim.log" || true; }
more_requests_than() { [ "$(requests)" -gt "$1" ]; }
setting() { tr -d '\r' <"$work/tq4_cfg.ini" | grep -qxF "$1"; }
# The window's place as xdotool reports it: "X Y W H".
place() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y $WIDTH $HEIGHT"
}
start_app() {
  QT_SCALE_FACTOR=$1 "$work/tq4_cfg" >"$work/app.log" 2>&1 &
  app_pid=$!
  tq4_wait 30 tq4_window '^TQ4 Cfg lite$' >/dev/null || fail "scale $1: the main window did not show"
  main=$(tq4_window '^TQ4 Cfg lite$')
  xdotool windowfocus --sync "$main" 2>/dev/null || true
}

# Ink width of the pixel rows $2..$2+$3 of the enlarged picture $1 (dark ink
# on white), and where it ends: "WIDTH RIGHT".
ink() {
  convert "$1" -crop "$(($(identify -format %w "$1") - 20))x$3+10+$2" +repage -fuzz 30% -trim \
    -format '%w %[fx:page.x+w+10]\n' info: 2>/dev/null
}
# Checks that the report's last line shows whole in the enlarged picture of
# the window in $work/ocr.png (OCR has read it into $work/ocr.tsv).
whole_report() {
  OMP_THREAD_LIMIT=1 tesseract "$work/ocr.png" - --psm 6 tsv 2>/dev/null >"$work/ocr.tsv"
  # The "Pwr_Bat" line and the report line above it (tesseract's lines).
  pwr=$(awk -F'\t' '$1 == 5 && $12 ~ /^Pwr/ { print $8, $10; exit }' "$work/ocr.tsv")
  [ -n "$pwr" ] || return 1
  set -- $pwr
  top=$1 height=$2
  above=$(awk -F'\t' -v t="$top" '$1 == 4 && $8 < t - 5 && $8 > y { y = $8 } END { print y }' "$work/ocr.tsv")
  step=$((top - above))
  set -- $(ink "$work/ocr.png" "$((top + 2))" "$((height - 2))")
  pwr_width=$1
  set -- $(ink "$work/ocr.png" "$((top + step + 2))" "$((height - 2))")
  cells_width=$1 cells_right=$2
  picture_width=$(identify -format %w "$work/ocr.png")
  say "scale $factor: status cells ${cells_width} wide (ends at $cells_right of $picture_width), Pwr_Bat line $pwr_width"
  # 52 characters against 22, within the slack of the glyphs' ink at the ends.
  awk -v c="$cells_width" -v p="$pwr_width" 'BEGIN { r = c / p; exit !(r > 2.2 && r < 2.55) }' &&
    [ "$cells_right" -lt $((picture_width - 30)) ]
}

tq4_display -screen 0 1280x1024x24
export QT_QPA_PLATFORM=xcb

"$devsim" --link "$work/tty" --address 5 --counter-rate 0 >"$work/sim.log" 2>&1 &
sim_pid=$!
tq4_wait 10 tq4_has_line '^ready ' "$work/sim.log" || fail "the simulator did not start: $(cat "$work/sim.log")"
cp "$program" "$work/tq4_cfg"
ini() { printf '[LINK]\nComPort=%s\nBaudRate=19200\nAdapterAddr=5\n' "$work/tty" >"$work/tq4_cfg.ini"; }

# Readouts of an address nothing answers, with a data log in a folder that
# is not there: the first says the log cannot be written, the next what came
# back, in the status bar.
printf '[LINK]\nComPort=%s\nBaudRate=19200\nAdapterAddr=9\n[LOG]\nLogFile=%s\nEnableLog=1\n' \
  "$work/tty" "$work/missing/data.log" >"$work/tq4_cfg.ini"
start_app 1
key Return
tq4_wait 20 ocr_holds "$main" 'Data log not written' ||
  fail "an unwritable data log is not said in the status bar: $(cat "$work/ocr.txt")"
shot log-not-written
key Return
tq4_wait 20 ocr_holds "$main" 'No reply from 9 at 19200 baud' ||
  fail "a silent address is not said in the status bar: $(cat "$work/ocr.txt")"
grep -q 'Timeout\.' "$work/ocr.txt" || fail "the report line is not \"Timeout.\""
shot no-reply
stop_app

# The whole report at each scale, with the window as it starts.
for factor in 1.5 1; do
  ini
  start_app "$factor"
  n=$(requests)
  key Return
  tq4_wait 10 more_requests_than "$n" || fail "scale $factor: Enter on Request sent nothing"
  tq4_wait 10 ocr_holds "$main" 'Pwr.Bat' || fail "scale $factor: no report: $(cat "$work/ocr.txt")"
  shot "report-$factor"
  tq4_wait 10 whole_report || fail "scale $factor: the status cells do not show whole"
  [ "$factor" = 1 ] || stop_app
done

# Ctrl+C (the focus is on Request) copies the whole report.
key ctrl+c
copied() { xclip -o -selection clipboard 2>/dev/null | grep -q '^\[ \]\[ \].*  \[X\]\[X\]$'; }
tq4_wait 10 copied || fail "Ctrl+C did not put the report's status cells on the clipboard: $(xclip -o -selection clipboard 2>&1)"
xclip -o -selection clipboard | grep -q 'OK  SN=1234 Addr=0x05(5)' || fail "the copy lacks the report's first line"

# The free check shows its progress; Escape cancels it and no set goes out.
key alt+a
dialog=$(tq4_wait 10 tq4_window 'Установка адреса') || fail "Alt+A did not open the address dialog"
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool type --delay 80 6
key Return
progress_shown() {
  for w in $(xdotool search --onlyvisible --name '^TQ4 Cfg lite$' 2>/dev/null); do
    [ "$w" = "$main" ] || { ocr_holds "$w" 'Asking 6, 1 of 3' && echo "$w" && return 0; }
  done
  return 1
}
box=$(tq4_wait 10 progress_shown) || fail "the free check showed no progress box"
shot progress
xdotool windowfocus --sync "$box" 2>/dev/null || true
key Escape
tq4_wait 10 ocr_holds "$main" 'check cancelled' || fail "the status bar does not say the check was cancelled: $(cat "$work/ocr.txt")"
grep -q 'request .*7F' "$work/sim.log" && fail "a set went out after the check was cancelled"

# A set from the address the readouts ask: Enter on the question makes them
# follow the adapter.
xdotool windowfocus --sync "$main" 2>/dev/null || true
key alt+a
dialog=$(tq4_wait 10 tq4_window 'Установка адреса') || fail "Alt+A did not open the address dialog again"
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool type --delay 80 6
key Return
tq4_wait 60 tq4_has_line 'request .*7F 05 06' "$work/sim.log" || fail "Enter sent no set 7F 05 06"
question_shown() {
  for w in $(xdotool search --onlyvisible --name '^TQ4 Cfg lite$' 2>/dev/null); do
    [ "$w" = "$main" ] || { ocr_holds "$w" 'from now on' && echo "$w" && return 0; }
  done
  return 1
}
box=$(tq4_wait 30 question_shown) || fail "no question whether readouts follow the adapter"
tr -s '\n' ' ' <"$work/ocr.txt" | grep -q 'answers at address 6.*ask address 5' ||
  fail "the question does not name both addresses: $(cat "$work/ocr.txt")"
shot follow-question
xdotool windowfocus --sync "$box" 2>/dev/null || true
key Return
tq4_wait 10 setting 'AdapterAddr=0x06' || fail "Enter on the question did not keep address 6"
xdotool windowfocus --sync "$main" 2>/dev/null || true
before=$(requests)
asked6() { key alt+r && tq4_wait 2 sh -c "tail -n +$((before + 1)) '$work/sim.log' | grep -q '^request 06 FE 80'"; }
tq4_wait 20 asked6 || fail "Alt+R after the answer did not ask 6"
tq4_wait 10 ocr_holds "$main" 'tty 19200, 6, open' || fail "status panel 0 does not name adapter 6: $(cat "$work/ocr.txt")"
shot followed

# The window holds its port: tq4-read asking it names the window.
status=0
"$reader" --port "$work/tty" --timeout 1 >"$work/read.out" 2>"$work/read.err" || status=$?
say "tq4-read on the window's port: status $status: $(cat "$work/read.err")"
[ "$status" = 5 ] || fail "tq4-read on the port the window holds did not exit 5"
grep -q "another TQ4 window (PID $app_pid)" "$work/read.err" ||
  fail "tq4-read does not name the window (PID $app_pid) that holds the port"

# The place is kept: moved and resized, then File, Exit.
xdotool windowsize --sync "$main" 760 520
xdotool windowmove --sync "$main" 150 120
kept=$(place "$main")
key F10 Down x
tq4_wait 10 tq4_gone "$app_pid" || fail "File, Exit did not end the program"
wait "$app_pid" 2>/dev/null || true
app_pid=""
tr -d '\r' <"$work/tq4_cfg.ini" | grep -q '^\[Window\]$' || fail "no [Window] section kept: $(cat "$work/tq4_cfg.ini")"
start_app 1
again=$(place "$main")
say "kept at $kept, started again at $again"
[ "$again" = "$kept" ] || fail "started at $again, not at the kept $kept"
shot place-kept
# Dialogs open over the main window, wherever it is.
key alt+p
dialog=$(tq4_wait 10 tq4_window '^COM Port Setting$') || fail "Alt+P did not open the COM port dialog"
set -- $(place "$dialog")
dx=$(($1 + $3 / 2)) dy=$(($2 + $4 / 2))
set -- $kept
say "COM port dialog centred at $dx,$dy over the window at $*"
[ "$dx" -gt "$1" ] && [ "$dx" -lt $(($1 + $3)) ] && [ "$dy" -gt "$2" ] && [ "$dy" -lt $(($2 + $4)) ] ||
  fail "the COM port dialog (centre $dx,$dy) is not over the main window ($*)"
shot com-over-window
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
key Escape
tq4_wait 10 tq4_no_window '^COM Port Setting$' || fail "Escape did not close the COM port dialog"
xdotool windowfocus --sync "$main" 2>/dev/null || true
# A port tq4-read holds: the window's readout names it.
"$reader" --port "$work/tty" --count 1000 --interval 0.3 >"$work/holder.out" 2>&1 &
holder_pid=$!
tq4_wait 10 tq4_has_line 'OK  SN=1234' "$work/holder.out" || fail "tq4-read did not read the adapter"
key Return
tq4_wait 15 ocr_holds "$main" "tq4-read (process $holder_pid)" ||
  fail "the window's report does not name tq4-read (process $holder_pid): $(cat "$work/ocr.txt")"
shot holder-named
kill "$holder_pid" 2>/dev/null || true
wait "$holder_pid" 2>/dev/null || true
holder_pid=""
key F10 Down x
tq4_wait 10 tq4_gone "$app_pid" || fail "File, Exit did not end the program"
app_pid=""
# A place on a screen that is no longer there: on the screen.
sed -i 's/^Left=.*/Left=4000/; s/^Top=.*/Top=-3000/' "$work/tq4_cfg.ini"
start_app 1
set -- $(place "$main")
say "kept off the screen, started at $*"
[ "$1" -ge 0 ] && [ "$2" -ge 0 ] && [ $(($1 + $3)) -le 1280 ] && [ $(($2 + $4)) -le 1024 ] ||
  fail "a kept place off the screen started at $*, not on the 1280x1024 screen"
shot place-on-screen
say "pictures in $out (qt-says-*.png)"
say "passed"
