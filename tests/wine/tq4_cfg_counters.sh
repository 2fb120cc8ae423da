#!/bin/sh
# The Counters window of tq4_cfg.exe under Wine as a person uses it, in one
# Wine prefix and on one virtual display of the test's own: the main window
# polls the simulator every 0.5 s (Auto ticked with Tab, Space), whose
# counters count 100 x k a second and pass 2^32 after 4 s; Ctrl+T opens the
# window titled "Counters" while the polling goes on; Alt+W, Down picks the
# 10 min window; Alt+R, Down, Down, Space tick counter 3; Export CSV and
# Export PNG write through the save box. The CSV's numbers are checked
# against the simulator's counts: counter 3 counts 3 times counter 1, the
# channel Energy (Expr1=X1 * 2) is twice counter 1, the totals go on across
# 2^32 and counter 1's total is 100 a second of the time it covers. Paused
# (Alt+A), an export holds no readout more, however long the polling goes on.
# At 96 dpi "Open day file..." (Alt+O) shows a day file of tq4-monitor and
# follows the lines added to it; "Adapter" (Alt+D, Down) shows its other
# adapter's lines, and the file's folder is kept in the settings; "Live"
# (Alt+L) goes back.
# At 96 and 144 dpi (the prefix's wineserver restarted between them) the
# windows lie on the 800 x 600 screen; pictures go to OUTDIR
# (counters-*.png).
# Usage: tq4_cfg_counters.sh WINE_RUN TQ4_CFG_EXE CFG_PROBE_EXE DEVSIM PRELOAD PREFIX OUTDIR
set -eu
wine_run=$1 exe=$2 probe=$3 devsim=$4 preload=$5 prefix=$6 out=$7
. "$(dirname "$0")/../test_helpers.sh"

tq4_window_test tq4_cfg_counters "$out" counters Xvfb xdotool import
tq4_find_wineserver
app_pid="" sim_pid="" tq4_pids="app_pid sim_pid"
export WINEPREFIX="$prefix" WINEDEBUG=-all
tq4_on_exit() { "$wineserver" -k >>"$work/wineserver.log" 2>&1 || true; }
pass=boot
shot() {
  sleep 0.5 # only lets the windows paint; nothing is checked after it
  import -window root "$out/counters-$pass-$1.png" 2>/dev/null || true
}
fail() {
  say "FAILED: $*"
  shot failed
  exit 1
}
probe() { "$wine_run" "$probe" "$@"; }
# Keys at a person's pace: Wine drops keys that come before its loops run.
key() {
  xdotool key --delay 80 "$@"
  sleep 0.3
}
window() {
  timeout "$(tq4_scaled "$1")" xdotool search --sync --onlyvisible --name "$2" 2>/dev/null |
    head -n 1 | grep .
}
requests() { grep -c '^request ' "$work/sim.log" || true; }
more_requests_than() { [ "$(requests)" -gt "$1" ]; }
# Picks the Linux file $3 in the file box of button Alt+$1 (title $2).
pick_file() {
  xdotool windowfocus --sync "$counters" 2>/dev/null || true
  key "alt+$1"
  dialog=$(window 20 "^$2\$") || fail "Alt+$1 opened no \"$2\" box"
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  # The box takes the keyboard once it holds the X focus and its file name field
  # (1148) the program's focus.
  box_has_keys() {
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$dialog" ] && probe focus | grep -q '^focus 1148 '
  }
  tq4_wait 10 box_has_keys || true # the name typed again below if it was missed
  type_name() {
    key ctrl+a
    xdotool type --delay 30 "Z:$(printf '%s' "$3" | tr / '\\')"
    key Return
  }
  type_name "$@"
  # Keys typed before Wine's file box took the keyboard are lost; a person
  # sees the box still open and types the name again.
  if ! tq4_wait 10 tq4_no_window "^$2\$"; then
    xdotool windowfocus --sync "$dialog" 2>/dev/null || true
    type_name "$@"
    tq4_wait 10 tq4_no_window "^$2\$" || fail "the \"$2\" box stayed"
  fi
}
# Exports through the save box of button Alt+$1 (title $2) to the Linux file $3.
export_to() {
  rm -f "$3"
  pick_file "$@"
  tq4_wait 20 test -s "$3" || fail "\"$2\" wrote nothing to $3"
}

tq4_display -screen 0 800x600x24
tq4_fresh_wine_prefix "$wine_run"
mkdir -p "$work/app"
cp "$exe" "$work/app/tq4_cfg.exe"
link="$prefix/dosdevices/com24"

run_pass() {
  dpi=$1
  pass="${dpi}dpi"
  say "--- pass at $dpi dpi"
  "$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    >/dev/null 2>&1
  "$wineserver" -w # the registry is saved; the next programs read the new dpi
  "$wineserver" -p >>"$work/wineserver.log" 2>&1
  rm -f "$work/sim.log"
  "$devsim" --link "$link" --counter-rate 100 --wrap-in 4 >"$work/sim.log" 2>&1 &
  sim_pid=$!
  tq4_wait 10 tq4_has_line '^ready ' "$work/sim.log" || fail "the simulator did not start: $(cat "$work/sim.log")"
  printf '[LINK]\r\nComPort=COM24\r\nBaudRate=19200\r\n[Request]\r\nInterval=0.5\r\n[Calculation]\r\nExpr1=X1 * 2\r\n[Monitor]\r\nChannel1=Energy;kWh\r\n' \
    >"$work/app/tq4_cfg.ini"

  LD_PRELOAD="$preload" "$wine_run" "$work/app/tq4_cfg.exe" >"$work/app.log" 2>&1 &
  app_pid=$!
  probe wait-main 120 >/dev/null || fail "the main window did not show"
  main=$(xdotool search --sync --name '^TQ4 Cfg lite$' | head -n 1)
  xdotool windowfocus --sync "$main" 2>/dev/null || true
  sleep 0.5
  key Tab space
  n=$(requests)
  tq4_wait 15 more_requests_than "$((n + 1))" || fail "Auto does not poll"
  key ctrl+t
  counters=$(window 20 '^Counters$') || fail "Ctrl+T opened no Counters window"
  xdotool windowfocus --sync "$counters" 2>/dev/null || true
  n=$(requests)
  tq4_wait 10 more_requests_than "$((n + 2))" || fail "the polling stopped with the Counters window open"
  probe on-screen >"$work/screen.txt" || fail "a window is off the screen at $dpi dpi: $(cat "$work/screen.txt")"

  # The 10 min window; Alt+R to the rows, tick counter 3 and the channel Energy.
  key alt+w Down alt+r Down Down space Down Down Down Down Down Down space
  # Past the wrap: 4 s after the simulator's start, and some readouts more.
  n=$(requests)
  tq4_wait 30 more_requests_than "$((n + 14))" || fail "too few readouts"
  shot window
  export_to c "Export CSV" "$work/counters.csv"
  export_to n "Export PNG" "$work/chart.png"
  [ "$(head -c 8 "$work/chart.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "chart.png is no PNG picture"
  cp "$work/chart.png" "$out/counters-$pass-export.png"

  head -n 1 "$work/counters.csv" | tr -d '\r' |
    grep -qx 'time,seconds,Counter 1 raw,Counter 1 total,Counter 1 rate (/s),Counter 3 raw,Counter 3 total,Counter 3 rate (/s),Energy raw,Energy total,Energy rate (kWh/s)' ||
    fail "the CSV's columns: $(head -n 1 "$work/counters.csv")"
  tr -d '\r' <"$work/counters.csv" | awk -F, '
    NR == 1 || $3 == "" { next }
    {
      ++rows
      if (($6 - 3 * $3) % 4294967296 != 0) print "counter 3 is not 3 times counter 1: " $0
      if ($7 != 3 * $4) print "total 3 is not 3 times total 1: " $0
      if ($9 != 2 * $3) print "Energy is not 2 times counter 1: " $0
      if ($4 % 100 != 0) print "total 1 is no count of the simulator (100 a second): " $0
      if (first == "") { first = $3; t0 = $2 }
      if ((first + $4 - $3) % 4294967296 != 0) print "total 1 does not follow counter 1: " $0
      if ($3 < prev) ++wraps
      prev = $3; last = $4; t1 = $2
    }
    END {
      if (rows < 10) print "only " rows " readouts in the export"
      if (last < 100 * (t1 - t0) - 100 || last > 100 * (t1 - t0) + 100)
        print "total 1 " last " over " t1 - t0 " s is not 100 a second"
      if (wraps < 1) print "no wrap past 2^32 in the export"
    }' >"$work/findings"
  [ ! -s "$work/findings" ] || fail "$(cat "$work/findings")"
  say "the CSV follows the simulator: $(($(wc -l <"$work/counters.csv") - 1)) readouts, counter 3 = 3 x counter 1 across 2^32"

  # Paused, the shown data stays while the polling goes on; resumed, it grows.
  xdotool windowfocus --sync "$counters" 2>/dev/null || true
  key alt+a
  export_to c "Export CSV" "$work/paused1.csv"
  n=$(requests)
  tq4_wait 10 more_requests_than "$((n + 3))" || fail "the polling stopped while paused"
  export_to c "Export CSV" "$work/paused2.csv"
  cmp -s "$work/paused1.csv" "$work/paused2.csv" || fail "the paused view's export changed"
  key alt+u
  n=$(requests)
  tq4_wait 10 more_requests_than "$((n + 2))" || fail "the polling stopped after resuming"
  export_to c "Export CSV" "$work/resumed.csv"
  [ "$(wc -l <"$work/resumed.csv")" -gt "$(wc -l <"$work/paused1.csv")" ] || fail "resuming showed no new readout"
  shot resumed
  if [ "$dpi" = 96 ]; then
    # A day file of tq4-monitor (Alt+O), followed as lines come; Alt+L goes back.
    mkdir -p "$work/day"
    day="$work/day/tq4-2027-01-05.csv"
    printf 'time,port,address,outcome,serial,counter1,counter2,counter3,counter4,counter5,counter6,counter7,counter8,total1,total2,total3,total4,total5,total6,total7,total8,status,io_time,channel1,channel2,channel3,channel4,channel5\n' >"$day"
    # day_line SECOND COUNTER1 [PORT ADDRESS]
    day_line() { printf '2027-01-05T02:00:0%s.000+00:00,%s,%s,OK,0x1234,%s,0,0,0,0,0,0,0,%s,0,0,0,0,0,0,0,0xC000,0.050,,,,,\n' "$1" "${3:-/dev/ttyUSB0}" "${4:-7}" "$2" "$2" >>"$day"; }
    day_line 1 4100
    day_line 1 900 /dev/ttyUSB1 3
    day_line 2 4200
    day_line 3 4300
    pick_file o "Open day file" "$day"
    export_to c "Export CSV" "$work/history1.csv"
    [ "$(tr -d '\r' <"$work/history1.csv" | sed 1d | cut -d, -f3 | tr '\n' ' ')" = "4100 4200 4300 " ] ||
      fail "the day file's counter 1 is not shown: $(cat "$work/history1.csv")"
    day_line 4 4400
    more_rows() {
      export_to c "Export CSV" "$work/history2.csv"
      [ "$(tr -d '\r' <"$work/history2.csv" | sed 1d | cut -d, -f3 | tr '\n' ' ')" = "4100 4200 4300 4400 " ]
    }
    tq4_wait 20 more_rows || fail "the day file was not followed: $(cat "$work/history2.csv")"
    # The file's other adapter (Alt+D, Down); its folder kept in the settings.
    xdotool windowfocus --sync "$counters" 2>/dev/null || true
    key alt+d Down
    export_to c "Export CSV" "$work/adapter.csv"
    [ "$(tr -d '\r' <"$work/adapter.csv" | sed 1d | cut -d, -f3 | tr '\n' ' ')" = "900 " ] ||
      fail "Alt+D, Down did not show the second adapter: $(cat "$work/adapter.csv")"
    grep -q '^HistoryFolder=Z:' "$work/app/tq4_cfg.ini" || fail "no history folder kept: $(cat "$work/app/tq4_cfg.ini")"
    shot history
    key alt+l
    export_to c "Export CSV" "$work/live.csv"
    [ "$(wc -l <"$work/live.csv")" -gt "$(wc -l <"$work/resumed.csv")" ] || fail "Live did not show the window's readouts again"
  fi
  # Escape hides the window; Ctrl+T from the main window shows it again.
  key Escape
  tq4_wait 10 tq4_no_window '^Counters$' || fail "Escape did not close the Counters window"
  xdotool windowfocus --sync "$main" 2>/dev/null || true
  key ctrl+t
  window 20 '^Counters$' >/dev/null || fail "Ctrl+T did not open the Counters window again"

  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  "$wineserver" -k >>"$work/wineserver.log" 2>&1 || true
  "$wineserver" -w >>"$work/wineserver.log" 2>&1 || true
}

run_pass 96
run_pass 144
say "passed"
