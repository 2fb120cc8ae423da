#!/bin/sh
# Every Qt form on small screens: tq4_cfg on a virtual display of this test's
# own with two screens, 1024x768 and 800x600 (Xvfb, Qt's xcb platform), at
# QT_SCALE_FACTOR 1, 1.25 and 1.5. The main window, the COM port dialog (Alt+P)
# and the address dialog (Alt+A) must each lie wholly on the screen, the keys
# must reach them, and Escape must close the dialogs. Pictures of each form at
# each size and scale go to OUTDIR (qt-fit-*.png): look at them.
# Usage: tq4_cfg_fit_xcb.sh TQ4_CFG TQ4_DEVSIM OUTDIR
set -eu
. "$(dirname "$0")/../test_helpers.sh"
program=$1 devsim=$2 out=$3

tq4_window_test tq4_cfg_fit_xcb "$out" qt-fit Xvfb xdotool import
app_pid="" sim_pid="" tq4_pids="app_pid sim_pid"
stop_app() {
  [ -z "$app_pid" ] || { kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; }
  [ -z "$sim_pid" ] || { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
  app_pid="" sim_pid=""
}
fail() {
  say "FAILED: $*"
  import -window root "$out/qt-fit-failed.png" 2>/dev/null || true
  [ ! -s "$work/app.log" ] || cat "$work/app.log"
  exit 1
}
# Waits up to $1 seconds (scaled) for a visible X window named $2; prints its id.
window() { tq4_wait "$1" tq4_window "$2"; }
# Waits up to $1 seconds (scaled) until no visible X window is named $2.
gone() { tq4_wait "$1" tq4_no_window "$2"; }
# Fails unless window $1 (called $2) lies wholly on a $3 x $4 screen.
on_screen() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  say "$2: ${WIDTH}x$HEIGHT at $X,$Y on ${3}x$4"
  [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le "$3" ] && [ $((Y + HEIGHT)) -le "$4" ] ||
    fail "$2 (${WIDTH}x$HEIGHT at $X,$Y) is not wholly on the ${3}x$4 screen"
}

# The display (which never resets) lives on between the program runs.
tq4_display -screen 0 1024x768x24 -screen 1 800x600x24
display=$DISPLAY
export QT_QPA_PLATFORM=xcb
cp "$program" "$work/tq4_cfg"

for screen in 0:1024:768 1:800:600; do
  IFS=: read -r number width height <<EOF
$screen
EOF
  export DISPLAY="$display.$number"
  for factor in 1 1.25 1.5; do
    name="${width}x$height-$factor"
    rm -f "$work/tty" "$work/sim.log"
    "$devsim" --link "$work/tty" --address 5 --counter-rate 0 >"$work/sim.log" 2>&1 &
    sim_pid=$!
    tq4_wait 10 tq4_has_line '^ready ' "$work/sim.log" || fail "the simulator did not start: $(cat "$work/sim.log")"
    printf '[LINK]\nComPort=%s\nBaudRate=19200\nAdapterAddr=5\n' "$work/tty" >"$work/tq4_cfg.ini"
    QT_SCALE_FACTOR=$factor "$work/tq4_cfg" >"$work/app.log" 2>&1 &
    app_pid=$!
    main=$(window 30 '^TQ4 Cfg lite$') || fail "$name: the main window did not show"
    xdotool windowfocus --sync "$main" 2>/dev/null || true
    on_screen "$main" "$name main window" "$width" "$height"
    import -window root "$out/qt-fit-$name-main.png"

    xdotool key alt+p
    dialog=$(window 10 '^COM Port Setting$') || fail "$name: Alt+P did not open the COM port dialog"
    xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    on_screen "$dialog" "$name COM port dialog" "$width" "$height"
    import -window root "$out/qt-fit-$name-com.png"
    xdotool key Escape
    gone 10 '^COM Port Setting$' || fail "$name: Escape did not close the COM port dialog"

    xdotool windowfocus --sync "$main" 2>/dev/null || true
    xdotool key alt+a
    dialog=$(window 10 'Установка адреса') || fail "$name: Alt+A did not open the address dialog"
    xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    on_screen "$dialog" "$name address dialog" "$width" "$height"
    import -window root "$out/qt-fit-$name-addr.png"
    xdotool key Escape
    gone 10 'Установка адреса' || fail "$name: Escape did not close the address dialog"
    stop_app
  done
done
say "pictures in $out (qt-fit-*.png)"
say "passed"
