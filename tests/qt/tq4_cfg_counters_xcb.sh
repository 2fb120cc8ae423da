#!/bin/sh
# The Counters window as a person uses it, on a virtual display of its own
# (Xvfb, Qt's xcb platform) with xdotool's key presses: Auto polls the
# simulator every 0.5 s, whose counters count 100 x k a second and pass 2^32
# after 4 s; Ctrl+T opens the window (titled "Counters") while the main
# window goes on polling; Alt+W and Down pick the 10 min window, Alt+R to
# the table, Down Down Space tick counter 3; Export CSV and Export PNG write
# through the file dialog. The CSV's numbers are checked against the
# simulator's counts: counter 3 counts 3 times counter 1, the channel Energy
# (Expr1=X1 * 2) is twice counter 1, the totals go on
# across 2^32, counter 1's total is 100 a second of the time it covers, and a
# rate is the change of the total over the time between readouts. Paused,
# two exports are the same while the polling goes on. Pictures at
# QT_SCALE_FACTOR 1 and 1.5 go to OUTDIR (qt-counters-*.png); at both the
# window lies on the 1024x768 screen.
# A day file of two adapters: Alt+D, Down picks the second one, and the
# file's folder is kept in the settings ([Counters] HistoryFolder).
# With tq4-monitor: its day file (a second simulator, the monitor polling it
# into --csv-dir) opened by "Open day file...", followed as the monitor writes
# it; the export holds the monitor's counts of that adapter.
# Usage: tq4_cfg_counters_xcb.sh TQ4_CFG TQ4_DEVSIM OUTDIR [TQ4_MONITOR]
set -eu
program=$1 devsim=$2 out=$3 monitor=${4:-}
. "$(dirname "$0")/../test_helpers.sh"

tq4_window_test tq4_cfg_counters_xcb "$out" qt-counters Xvfb xdotool import
app_pid="" sim_pid="" sim2_pid="" mon_pid="" tq4_pids="mon_pid sim2_pid app_pid sim_pid"
shot() {
  sleep 0.5  # only lets the windows paint; nothing is checked after it
  import -window root "$out/qt-counters-$1.png" 2>/dev/null || true
}
fail() {
  say "FAILED: $*"
  shot failed
  [ ! -s "$work/app.log" ] || cat "$work/app.log"
  exit 1
}
key() { xdotool key --delay 100 "$@"; }
window() {
  timeout "$(tq4_scaled "$1")" xdotool search --sync --onlyvisible --name "$2" 2>/dev/null |
    head -n 1 | grep .
}
requests() { grep -c '^request ' "$work/sim.log" || true; }
more_requests_than() { [ "$(requests)" -gt "$1" ]; }
# The window $1 lies wholly on the 1024x768 screen.
on_screen() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 1024 ] && [ $((Y + HEIGHT)) -le 768 ]
}
# Exports through the dialog of button Alt+$1 (title $2) to the file $3.
export_to() {
  # Without a window manager the focus does not come back by itself.
  xdotool windowfocus --sync "$counters" 2>/dev/null || true
  key "alt+$1"
  dialog=$(window 20 "^$2\$") || fail "Alt+$1 opened no \"$2\" dialog"
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  key ctrl+a
  xdotool type --delay 30 "$3"
  key Return
  tq4_wait 20 test -s "$3" || fail "\"$2\" wrote nothing to $3"
  tq4_wait 10 tq4_no_window "^$2\$" || fail "the \"$2\" dialog stayed"
}

tq4_display
export QT_QPA_PLATFORM=xcb
"$devsim" --link "$work/tty" --counter-rate 100 --wrap-in 4 >"$work/sim.log" 2>&1 &
sim_pid=$!
tq4_wait 10 tq4_has_line '^ready ' "$work/sim.log" || fail "the simulator did not start"
cp "$program" "$work/tq4_cfg"
printf '[LINK]\nComPort=%s\nBaudRate=19200\n[Request]\nInterval=0.5\n[Calculation]\nExpr1=X1 * 2\n[Monitor]\nChannel1=Energy;kWh\n' \
  "$work/tty" >"$work/tq4_cfg.ini"

# start_app SCALE: the window, Auto ticked (Tab from Request, Space), then
# Ctrl+T; `counters` is the Counters window's id.
start_app() {
  QT_SCALE_FACTOR=$1 "$work/tq4_cfg" >"$work/app.log" 2>&1 &
  app_pid=$!
  main=$(window 30 '^TQ4 Cfg lite$') || fail "the main window did not show"
  xdotool windowfocus --sync "$main" 2>/dev/null || true
  key Tab space
  n=$(requests)
  tq4_wait 10 more_requests_than "$((n + 1))" || fail "Auto does not poll"
  key ctrl+t
  counters=$(window 20 '^Counters$') || fail "Ctrl+T opened no Counters window"
  xdotool windowfocus --sync "$counters" 2>/dev/null || true
  n=$(requests)
  tq4_wait 10 more_requests_than "$((n + 2))" || fail "the polling stopped with the Counters window open"
}
stop_app() {
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

start_app 1
on_screen "$counters" || fail "the Counters window is not wholly on the screen at scale 1"
# The 10 min window; Alt+R to the table's rows, tick counter 3
# and the channel Energy (Expr1 = X1 * 2).
key alt+w Down alt+r Down Down space Down Down Down Down Down Down space
# Past the wrap: 4 s after the simulator's start, and some readouts more.
n=$(requests)
tq4_wait 30 more_requests_than "$((n + 14))" || fail "too few readouts"
shot scale-1
export_to c "Export CSV" "$work/counters.csv"
export_to n "Export PNG" "$work/chart.png"
[ "$(head -c 8 "$work/chart.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "chart.png is no PNG picture"

head -n 1 "$work/counters.csv" |
  grep -qx 'time,seconds,Counter 1 raw,Counter 1 total,Counter 1 rate (/s),Counter 3 raw,Counter 3 total,Counter 3 rate (/s),Energy raw,Energy total,Energy rate (kWh/s)' ||
  fail "the CSV's columns: $(head -n 1 "$work/counters.csv")"
awk -F, '
  NR == 1 || $3 == "" { next }
  {
    if (($6 - 3 * $3) % 4294967296 != 0) print "counter 3 is not 3 times counter 1: " $0
    if ($7 != 3 * $4) print "total 3 is not 3 times total 1: " $0
    if ($9 != 2 * $3) print "Energy is not 2 times counter 1: " $0
    if ($4 % 100 != 0) print "total 1 is no count of the simulator (100 a second): " $0
    if (first == "") { first = $3; t0 = $2 }
    if ((first + $4 - $3) % 4294967296 != 0) print "total 1 does not follow counter 1: " $0
    if ($3 < prev) ++wraps
    if ($5 != "" && pt != "") {
      d = $4 - ptotal; dt = $2 - pt
      if ($5 * dt < d - 0.05 * $5 - 1 || $5 * dt > d + 0.05 * $5 + 1) print "rate " $5 " is not " d " over " dt " s: " $0
    }
    prev = $3; pt = $2; ptotal = $4; last = $4; t1 = $2
  }
  END {
    # Whole seconds of the simulator: at most a second of counts either way.
    if (last < 100 * (t1 - t0) - 100 || last > 100 * (t1 - t0) + 100)
      print "total 1 " last " over " t1 - t0 " s is not 100 a second"
    if (wraps < 1) print "no wrap past 2^32 in the export"
  }' "$work/counters.csv" >"$work/findings"
[ ! -s "$work/findings" ] || fail "$(cat "$work/findings")"

# Paused, the shown data stays while the polling goes on.
xdotool windowfocus --sync "$counters" 2>/dev/null || true
key alt+a
sleep 0.3  # the export below must follow the press; what it holds is checked
export_to c "Export CSV" "$work/paused1.csv"
n=$(requests)
tq4_wait 10 more_requests_than "$((n + 2))" || fail "the polling stopped while paused"
export_to c "Export CSV" "$work/paused2.csv"
cmp -s "$work/paused1.csv" "$work/paused2.csv" || fail "a paused view's export changed"
key alt+u

if [ -n "$monitor" ]; then
  "$devsim" --link "$work/tty2" --address 7 --counter-rate 10 --quiet >"$work/sim2.log" 2>&1 &
  sim2_pid=$!
  tq4_wait 10 tq4_has_line '^ready ' "$work/sim2.log" || fail "the second simulator did not start"
  "$monitor" -p "$work/tty2" -a 7 --interval 0.5 --csv-dir "$work/day" >"$work/mon.log" 2>&1 &
  mon_pid=$!
  day_lines() { cat "$work"/day/tq4-*.csv 2>/dev/null | grep -c ',7,OK,' || true; }
  at_least() { [ "$(day_lines)" -ge "$1" ]; }
  tq4_wait 30 at_least 3 || fail "tq4-monitor wrote no day file: $(cat "$work/mon.log")"
  day=$(ls "$work"/day/tq4-*.csv | tail -n 1)
  xdotool windowfocus --sync "$counters" 2>/dev/null || true
  export_to o "Open day file" "$day"
  tq4_wait 10 test -n "$(xdotool search --onlyvisible --name '^Counters$')" || fail "no Counters window"
  export_to c "Export CSV" "$work/history1.csv"
  n=$(day_lines)
  tq4_wait 30 at_least "$((n + 3))" || fail "tq4-monitor stopped writing: $(tail -n 5 "$work/mon.log")"
  # Followed: the lines written since are in the next export (its 250 ms poll).
  more_rows() {
    export_to c "Export CSV" "$work/history2.csv"
    [ "$(grep -c . "$work/history2.csv")" -gt "$(grep -c . "$work/history1.csv")" ]
  }
  tq4_wait 20 more_rows || fail "the day file was not followed"
  # Counter 1's raw values are the monitor's, of adapter 7.
  cut -d, -f3 "$work/history2.csv" | sed 1d | grep . | sort -u >"$work/shown"
  awk -F, '$3 == 7 && $4 == "OK" { print $6 }' "$day" | sort -u >"$work/monitor"
  [ "$(grep -c . "$work/shown")" -ge 3 ] || fail "too few readouts of the day file shown"
  [ -z "$(comm -23 "$work/shown" "$work/monitor")" ] ||
    fail "values not in the day file: $(comm -23 "$work/shown" "$work/monitor" | head -n 3)"
  shot history
fi
# A day file of two adapters: "Adapter" (Alt+D, Down) shows the second one's
# lines; the file's folder is kept as the history folder of the settings.
mkdir -p "$work/day2"
day2="$work/day2/tq4-2027-01-05.csv"
printf 'time,port,address,outcome,serial,counter1,counter2,counter3,counter4,counter5,counter6,counter7,counter8,total1,total2,total3,total4,total5,total6,total7,total8,status,io_time,channel1,channel2,channel3,channel4,channel5\n' >"$day2"
# day2_line SECOND PORT ADDRESS COUNTER1
day2_line() {
  printf '2027-01-05T02:00:0%s.000+00:00,%s,%s,OK,0x1234,%s,0,0,0,0,0,0,0,%s,0,0,0,0,0,0,0,0xC000,0.050,,,,,\n' \
    "$1" "$2" "$3" "$4" "$4" >>"$day2"
}
day2_line 1 /dev/ttyUSB0 7 4100
day2_line 1 /dev/ttyUSB1 3 900
day2_line 2 /dev/ttyUSB0 7 4200
day2_line 2 /dev/ttyUSB1 3 950
export_to o "Open day file" "$day2"
xdotool windowfocus --sync "$counters" 2>/dev/null || true
key alt+d Down
export_to c "Export CSV" "$work/adapter.csv"
[ "$(sed 1d "$work/adapter.csv" | cut -d, -f3 | tr '\n' ' ')" = "900 950 " ] ||
  fail "Alt+D, Down did not show the second adapter: $(cat "$work/adapter.csv")"
grep -qx "HistoryFolder=$work/day2" "$work/tq4_cfg.ini" ||
  fail "no history folder kept: $(cat "$work/tq4_cfg.ini")"
shot adapter
stop_app

start_app 1.5
on_screen "$counters" || fail "the Counters window is not wholly on the screen at scale 1.5"
n=$(requests)
tq4_wait 20 more_requests_than "$((n + 6))" || fail "too few readouts at scale 1.5"
shot scale-1.5
stop_app
say "passed"
