#!/bin/sh
# tq4_cfg.exe under Wine driven by real key presses: xdotool sends X key
# events to Wine on a virtual display of this test's own, as a keyboard
# would; cfg_probe.exe only reads what the windows show, and the simulated
# adapter logs the bytes that reach it. Passes:
#   96 dpi, English locale (ANSI code page 1252): the focus starts on
#     Request and Tab / Shift+Tab go through every control in reading
#     order, the log-file controls included at the default size, and again
#     once the window is maximised;
#     Alt+R shows the report within the exchange's time-out, whole (also
#     at 120 and 144 dpi); the report pane can be edited, Ctrl+C copies its
#     selection or, with none, the whole report, as File > Copy report does,
#     and Tab passes on from it; the simulator
#     stopped, the window lets go of the port, and once it is started again
#     Alt+R shows the report from it; Alt+A opens the
#     address dialog in the new address, "6" and Enter send exactly 6 after
#     the free check, whose progress shows in a box over the window; the
#     window asks whether readouts follow the adapter to 6 (Yes, the
#     default, and Alt+R asks 6); a check of 8 cancelled with Escape sends
#     no set; "Find adapters" with "All baud rates" (Alt+A) finds the adapter
#     that answers only at 38400 besides the one at 19200, and End, Enter
#     take its address and rate; the Russian texts have their glyphs; the windows lie on the
#     screen; closed maximised, the window comes back maximised, and a place
#     kept off the screen comes back on it at its kept size;
#   120 and 144 dpi: the main window and the address dialog lie on the
#     screen (Alt+A, then Escape).
#   Every pass: status panel 2's tooltip holds the whole text of the address
#     change (96 dpi); the address dialog, the COM port dialog (Alt+P; its
#     labels' Alt+B and Alt+P reach their boxes; then Escape) and "Find adapters" lie on the screen and every control shows
#     its whole text; "Find adapters" (Alt+S, F) scans the range typed, and
#     once an adapter is found the list has the focus, the first adapter is
#     selected and "Use this address" is the default button, the selected
#     entry shows in the selection's colour only while the list has the
#     focus; every dialog has a fixed size, no minimise or maximise box, the
#     program's icon, and opens over the main window: at 96 dpi the
#     single adapter is used with Enter, at 120 dpi Down and Enter use the
#     second of two (a third address gives a damaged reply), at 144 dpi a
#     double click uses it; the settings file then holds the adapter chosen
#     and Alt+R asks it; Alt alone then opens the menu bar, and Enter, X
#     end the program.
# The test has its own Wine prefix (Wine's fonts, package fonts-wine, in its
# Fonts folder; the dpi in the registry, the prefix's wineserver restarted for
# each dpi) and its own display, so no other test's window takes the keys.
# Pictures of each pass go to OUTDIR.
# Usage: tq4_cfg_keys.sh WINE_RUN TQ4_CFG_EXE CFG_PROBE_EXE DEVSIM PRELOAD PREFIX OUTDIR
set -eu
wine_run=$1 exe=$2 probe=$3 devsim=$4 preload=$5 prefix=$6 out=$7
. "$(dirname "$0")/../test_helpers.sh"

tq4_window_test tq4_cfg_keys "$out" keys Xvfb xdotool xprop import
tq4_find_wineserver
app_pid="" sim_pid="" tq4_pids="app_pid sim_pid"
export WINEPREFIX="$prefix" WINEDEBUG=-all
tq4_on_exit() { "$wineserver" -k >>"$work/wineserver.log" 2>&1 || true; }

fail() {
  say "FAILED: $*"
  shot failed
  exit 1
}
probe() { "$wine_run" "$probe" "$@"; }
# A picture; the pause only lets the windows paint, nothing is checked after it.
shot() {
  sleep 0.5
  import -window root "$out/keys-$pass-$1.png" 2>/dev/null || true
}
# Keys typed at a person's pace: Wine's menu loop drops keys that come before
# it runs, and tells no other program when it does.
key() {
  xdotool key --delay 80 "$@"
  sleep 0.4
}
# The id of the control with the focus (the first line: the report pane's
# text follows on more lines).
focus_id() { probe focus | awk 'NR == 1 {print $2}'; }
# A deadline of $1 seconds, stretched by TQ4_TEST_TIME_SCALE on a slow machine.
scaled() { tq4_scaled "$1"; }
# Succeeds when the focus is on the control with id $1 / is not on $1.
focus_on() { [ "$(focus_id)" = "$1" ]; }
focus_off() { [ "$(focus_id)" != "$1" ]; }
# Presses the keys $@ and waits until the focus has left the control it was on.
key_moving_focus() {
  from=$(focus_id)
  key "$@"
  tq4_wait 5 focus_off "$from" || true
}
# Succeeds when the control with the focus shows the text $1 (the edit of a
# combo box shows the box's text).
focused_text() { [ "$(probe focus | sed -n '1s/^focus [^ ]* [^ ]* //p')" = "$1" ]; }
# Succeeds when status panel 1 is empty ("Receive" shows while an exchange runs).
no_receive() { [ -z "$(probe status 1)" ]; }
# Waits until "cfg_probe find" prints a line matching $2 (within $1 seconds);
# prints what it printed last.
until_find() {
  end=$(($(date +%s) + $(scaled "$1")))
  while :; do
    probe find >"$work/find.txt" 2>&1 || true
    grep -q -- "$2" "$work/find.txt" && break
    [ "$(date +%s)" -lt "$end" ] || break
    sleep 0.1
  done
  cat "$work/find.txt"
  grep -q -- "$2" "$work/find.txt"
}
# Waits until FILE holds a line matching PATTERN (within $1 seconds).
until_line() {
  end=$(($(date +%s) + $(scaled "$1")))
  until grep -q -- "$3" "$2" 2>/dev/null; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# The COM port dialog (Alt+P) and the address dialog show every control
# whole, on the screen; Escape closes each.
check_dialogs() {
  key alt+p
  probe wait-dialog "COM Port Setting" "$(scaled 10)" >/dev/null || fail "Alt+P did not open the COM port dialog"
  until_shown "COM Port Setting"
  shot port
  probe fits "COM Port Setting" || fail "a control of the COM port dialog is cut at $dpi dpi"
  probe on-screen || fail "the COM port dialog is off the screen at $dpi dpi"
  dialog_look "COM Port Setting" "the COM port dialog" "COM Port Setting"
  # The port in use and its rate are the ones marked in the lists.
  probe combo "COM Port Setting" 301 >"$work/combo.txt"
  grep -q '^combo: \*COM24$' "$work/combo.txt" || fail "the port list does not mark COM24: $(cat "$work/combo.txt")"
  probe combo "COM Port Setting" 302 >"$work/combo.txt"
  grep -q '^combo: \*19200$' "$work/combo.txt" || fail "the rate list does not mark 19200: $(cat "$work/combo.txt")"
  # The port name box has the focus; the label's Alt+B reaches the rate box
  # and Alt+P the port name box again.
  key alt+b
  tq4_wait 5 focused_text 19200 || fail "Alt+B did not reach the baud rate box: $(probe focus)"
  key alt+p
  tq4_wait 5 focused_text COM24 || fail "Alt+P did not reach the port name box: $(probe focus)"
  key Escape
  probe wait-gone "COM Port Setting" "$(scaled 10)" >/dev/null || fail "Escape did not close the COM port dialog"
}
# The share of the selected entry of "Find adapters" that the screen shows
# in the selection's colour, in per cent.
selection_shown() { probe find-look | sed -n 's/.*, \([0-9]*\)% in the selection colour$/\1/p'; }
# Succeeds when the selected entry stands out in the selection's colour (the
# list has the focus) / does not (the focus is elsewhere).
stands_out() { [ "$(selection_shown)" -ge 30 ] 2>/dev/null; }
stands_back() { [ "$(selection_shown)" -lt 5 ] 2>/dev/null; }
# What a window manager reads from the X window named $1: the icon (the main
# window's, that is the program's) and the functions it may offer (none of
# resize 0x2, minimise 0x8 and maximise 0x10). Says what is wrong.
wm_look() {
  w=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1)
  [ -n "$w" ] || { echo "no X window is named $1"; return 1; }
  icon=$(xprop -id "$w" _NET_WM_ICON | sed 's/^[^=]*=//')
  [ -n "$icon" ] && [ "$icon" = "$(xprop -id "$xwin" _NET_WM_ICON | sed 's/^[^=]*=//')" ] ||
    { echo "$1 does not have the program's icon"; return 1; }
  functions=$(xprop -id "$w" _MOTIF_WM_HINTS | sed -n 's/^[^=]*= [^,]*, \([^,]*\),.*/\1/p')
  [ -n "$functions" ] && [ $((functions & 0x1a)) = 0 ] ||
    { echo "$1 may be resized, minimised or maximised (functions $functions)"; return 1; }
}
# The whole report shows in the pane: every line on one line of the pane,
# the 52 characters of the status bits included, at this dpi.
report_whole() {
  probe report-fits >"$work/fits.txt" ||
    fail "the report does not show whole at $dpi dpi: $(grep -v ' whole$' "$work/fits.txt")"
}
# Starts the program in $work/app, in LANG=$locale; waits for its window
# ($xwin) and gives it the X focus.
start_app() {
  LANG=$locale LC_ALL=$locale LD_PRELOAD="$preload" "$wine_run" "$work/app/tq4_cfg.exe" \
    >"$work/app.log" 2>&1 &
  app_pid=$!
  probe wait-main 120 >/dev/null || fail "the main window did not show"
  xwin=$(xdotool search --sync --name '^TQ4 Cfg lite$' | head -n 1)
  xdotool windowfocus --sync "$xwin" 2>/dev/null || true
}
# File > Exit from the keyboard: Alt alone enters the menu bar ("File" has
# no mnemonic), Enter opens File, x chooses E&xit. Waits until the program
# has ended.
exit_app() {
  until_main_focus
  key alt
  end=$(($(date +%s) + $(scaled 5)))
  while probe menu-mode >/dev/null; do
    [ "$(date +%s)" -lt "$end" ] || fail "Alt alone did not open the menu bar"
    sleep 0.1
  done
  key Return
  sleep 0.4
  key x
  tq4_wait 10 tq4_gone "$app_pid" || true
  kill -0 "$app_pid" 2>/dev/null && fail "Alt+F, X did not end the program"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}
# Waits until the progress box says it asks address $1 ("Asking 6, 1 of 3...").
asking() {
  asked=$1
  says_asking() { probe dialog-text "TQ4 Cfg lite" 2>/dev/null | grep -q "^Asking $asked, [0-9] of 3"; }
  tq4_wait 10 says_asking || fail "no box says the check of $1 is under way: $(probe dialog-text "TQ4 Cfg lite")"
}
# Both looks of the dialog $1 (cfg_probe's caption, then the X window's name).
dialog_look() {
  probe look "$1" || fail "$2 does not look as a dialog should"
  why=$(wm_look "$3") || fail "$why"
}
# Waits until the dialog $1 has painted (its pictures are taken then).
until_shown() { probe wait-dialog "$1" "$(scaled 10)" >/dev/null && sleep 0.3; }

# "Find adapters" from the keyboard: Alt+S, F; the range $1..$2 typed
# (Tab between), Enter starts the scan. Waits for its summary $3.
find_adapters() {
  key alt+s
  key f
  probe wait-dialog "Find adapters" "$(scaled 10)" >/dev/null || fail "Alt+S, F did not open Find adapters"
  until_find 10 'focus 601' >/dev/null || fail "Find adapters did not open in \"Addresses from\""
  xdotool type --delay 80 "$1"
  key Tab
  xdotool type --delay 80 "$2"
  key Return
  until_find 60 "summary $3" >/dev/null || fail "the scan of $1..$2 did not end with \"$3\""
  # The scan found an adapter: the list gets the focus, the first adapter is
  # selected, and Enter goes to "Use this address".
  until_find 10 '^find: focus 606$' || fail "the list does not have the focus after the scan"
  shot find
  probe fits "Find adapters" || fail "a control of Find adapters is cut at $dpi dpi"
  probe on-screen || fail "Find adapters is off the screen at $dpi dpi"
  dialog_look "Find adapters" "Find adapters" "Find adapters"
  # Where the focus is shows: the selected entry in the selection's colour
  # while the list has the focus, not once Tab has moved it on, again after
  # Shift+Tab.
  tq4_wait 5 stands_out || fail "the selected entry does not stand out while the list has the focus"
  key Tab
  until_find 5 '^find: focus 608$' >/dev/null || fail "Tab from the list did not go to \"Use this address\""
  tq4_wait 5 stands_back || fail "the selected entry still looks focused after Tab: $(probe find-look)"
  key shift+Tab
  until_find 5 '^find: focus 606$' >/dev/null || fail "Shift+Tab did not go back to the list"
  tq4_wait 5 stands_out || fail "the selected entry does not stand out again after Shift+Tab"
  probe find >"$work/find.txt"
  grep -q '^find: default 608 .* enabled$' "$work/find.txt" ||
    fail "\"Use this address\" is not the enabled default button after the scan"
  grep -q '^find: entry 0\* ' "$work/find.txt" || fail "the first adapter is not selected after the scan"
}

# The adapter chosen is saved as the adapter address ($1, as 0xNN), and
# Alt+R asks it: a request to that address reaches the simulator.
check_chosen() {
  probe wait-gone "Find adapters" "$(scaled 10)" >/dev/null || fail "the dialog stayed open after the choice"
  until_line 10 "$work/app/tq4_cfg.ini" "^AdapterAddr=$1" ||
    fail "the settings file does not hold AdapterAddr=$1: $(cat "$work/app/tq4_cfg.ini")"
  before=$(grep -c '^request ' "$work/sim.log" || true)
  key alt+r
  hex=$(echo "$1" | sed 's/^0x//')
  end=$(($(date +%s) + $(scaled 10)))
  while [ "$(grep '^request ' "$work/sim.log" | tail -n +$((before + 1)) | grep -c "^request $hex ")" = 0 ]; do
    [ "$(date +%s)" -lt "$end" ] || fail "Alt+R after the choice sent no request to $1"
    sleep 0.1
  done
  say "Alt+R asks the adapter chosen: $(grep '^request ' "$work/sim.log" | tail -n +$((before + 1)) | head -n 1)"
  probe wait-text 200 "Addr=$1(" "$(scaled 10)" >/dev/null || fail "the report does not show the adapter chosen"
}
# Waits until a control of the main window has the focus (after a dialog
# closed, Wine without a window manager may leave it elsewhere for a moment);
# gives the main window the X focus when it does not come.
focus_in_main() { case "$(focus_id)" in 200 | 201 | 202 | 203) return 0 ;; esac; return 1; }
until_main_focus() {
  end=$(($(date +%s) + $(scaled 5)))
  until focus_in_main; do
    if [ "$(date +%s)" -ge "$end" ]; then
      xdotool windowfocus --sync "$xwin" 2>/dev/null || true
      return 0
    fi
    sleep 0.1
  done
}

# The display: 800 x 600, the smallest screen the windows are made for (at
# 144 dpi the main window's place runs it off the right edge, and off a
# 1024 x 768 one too).
tq4_display -screen 0 800x600x24

pass=boot
tq4_fresh_wine_prefix "$wine_run"

mkdir -p "$work/app"
cp "$exe" "$work/app/tq4_cfg.exe"

# The simulator on COM24 ($link), with the adapters $extra; its log in
# sim.log (the last run's goes first: its "ready" is not this one's).
start_sim() {
  rm -f "$work/sim.log"
  # shellcheck disable=SC2086
  "$devsim" --link "$link" --address 5 --counter-rate 0 $extra >"$work/sim.log" 2>&1 &
  sim_pid=$!
  tq4_wait 10 tq4_has_line '^ready ' "$work/sim.log" || fail "the simulator did not start: $(cat "$work/sim.log")"
}
# Succeeds when the program no longer holds the terminal $1 open (once the
# simulator has closed its end, the link reads "$1 (deleted)").
lets_go_of() {
  for fd in "/proc/$app_pid/fd"/*; do
    case "$(readlink "$fd" 2>/dev/null)" in "$1" | "$1 (deleted)") return 1 ;; esac
  done
}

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
  # At 120 and 144 dpi two more adapters share the line: one at 7, and two at
  # 9 whose replies garble each other.
  # At 96 dpi the adapter answers only at 19200 baud, and one more at 77
  # only at 38400 (the find over every rate).
  extra="--baud 19200 --add-adapter 77,0x7777,,,,,38400"
  [ "$full" = 1 ] || extra="--add-adapter 7,0x2222 --add-adapter 9,0x3333 --add-adapter 9,0x4444"
  start_sim
  printf '[LINK]\r\nComPort=COM24\r\nBaudRate=19200\r\n' >"$work/app/tq4_cfg.ini"

  start_app
  tq4_wait 10 focus_on 201 || true # the focus starts on Request (checked below)
  shot start
  probe on-screen || fail "the main window is not on the screen at $dpi dpi"

  if [ "$full" = 1 ]; then
    # Tab and Shift+Tab in reading order; the focus starts on Request. At
    # the default size the log-file edit and "Enable Log" are in sight and
    # in the Tab order.
    order="$(focus_id)"
    for _ in 1 2 3 4 5 6; do
      key Tab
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
    report_whole
    # Status panel 0 names the port, its rate and the adapter, and its
    # tooltip says it in words.
    panel0=$(probe status 0)
    tip0=$(probe tip 0) || true
    say "status panel 0: \"$panel0\", its tooltip: \"$tip0\""
    case "$panel0" in *COM24*19200*) ;; *) fail "status panel 0 does not name COM24 at 19200: $panel0" ;; esac
    case "$tip0" in *COM24*) ;; *) fail "the tooltip of status panel 0 does not name COM24: $tip0" ;; esac

    # The report pane can be edited; Ctrl+C there copies what is selected,
    # or the whole report when nothing is; File > Copy report copies the
    # whole report; Tab passes on from the pane.
    key shift+Tab
    tq4_wait 5 focus_on 200 || fail "Shift+Tab from Request did not reach the report pane"
    key ctrl+End
    xdotool type --delay 80 x
    ends_in_x() { probe text 200 | tail -n 1 | grep -q 'x$'; }
    tq4_wait 5 ends_in_x || fail "\"x\" typed in the report pane does not show: the pane is not editable"
    key ctrl+c
    copied_whole() { [ "$(probe clipboard)" = "$(probe text 200)" ]; }
    tq4_wait 5 copied_whole || fail "Ctrl+C with nothing selected did not copy the whole report: $(probe clipboard | head -n 3)"
    key shift+Home
    key ctrl+c
    copied_x() { [ "$(probe clipboard)" = x ]; }
    tq4_wait 5 copied_x || fail "Ctrl+C did not copy the selection \"x\": $(probe clipboard | head -n 3)"
    key alt
    key Return
    key c
    tq4_wait 5 copied_whole || fail "File > Copy report did not copy the whole report: $(probe clipboard | head -n 3)"
    until_main_focus
    key Tab
    tq4_wait 5 focus_on 201 || fail "Tab from the report pane did not go on to Request: $(probe focus)"
    say "the report pane: editable, Ctrl+C and File > Copy report copy it, Tab passes on"

    # A data log that cannot be written is said in status panel 2, its
    # tooltip naming the file: the log file name typed (in a folder that
    # does not exist), Enable Log checked with Space, Alt+R; Space again
    # switches the log off.
    key Tab Tab Tab
    tq4_wait 5 focus_on 204 || fail "three Tabs from Request did not reach the log file name: $(probe focus)"
    key End shift+Home
    xdotool type --delay 40 'z:\no-such-folder\tq4.log'
    key Tab
    tq4_wait 5 focus_on 205 || fail "Tab did not reach Enable Log"
    key space
    key alt+r
    not_written() { probe status 2 | grep -q 'Data log not written'; }
    tq4_wait 10 not_written || fail "an unwritable data log is not said in status panel 2: $(probe status 2)"
    tip=$(probe tip 2) || true
    case "$tip" in *no-such-folder*) ;; *) fail "the tooltip does not name the data log that failed: $tip" ;; esac
    say "the unwritable data log: \"$(probe status 2)\", its tooltip: \"$tip\""
    shot log-failed
    tq4_wait 10 no_receive || fail "\"Receive\" still shows after the report"
    key space
    until_main_focus

    # The line is lost and comes back: the simulator stops (its terminal
    # goes away, as a USB adapter pulled out does) and starts again on the
    # same COM port. The window lets go of the port it lost, and the next
    # Alt+R opens it again and shows the report.
    old_tty=$(readlink "$link")
    lets_go_of "$old_tty" && fail "the program does not hold $old_tty open while it uses COM24"
    kill "$sim_pid"
    wait "$sim_pid" 2>/dev/null || true
    tq4_wait 10 lets_go_of "$old_tty" || fail "the program still holds $old_tty after the simulator stopped"
    start_sim
    key alt+r
    tq4_wait 10 tq4_has_line '^request ' "$work/sim.log" ||
      fail "Alt+R after the simulator came back sent it no request"
    tq4_wait 10 no_receive || fail "\"Receive\" still shows after the request"
    probe text 200 >"$work/report.txt" || true
    grep -q 'SN=1234' "$work/report.txt" ||
      fail "Alt+R after the simulator came back shows no report: $(cat "$work/report.txt")"
    say "the window came back to the restarted simulator: $(grep -m 1 '^request ' "$work/sim.log")"

    # Find adapters: a scan of 4..6 finds the device alone, and Enter uses
    # it (the settings file named no adapter: readouts went to 0xFF).
    find_adapters 4 6 '1 adapter at 4\.\.6$'
    grep -q '^find: entry 0\* Address 5 (0x05): SN=1234' "$work/find.txt" ||
      fail "the scan did not list the adapter at 5"
    key Return
    check_chosen 0x05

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
    probe fits addr || fail "a control of the address dialog is cut at $dpi dpi"
    dialog_look addr "the address dialog" "Установка адреса"
    xdotool type --delay 80 6
    typed() { [ "$(probe focus | cut -d' ' -f4-)" = 6 ]; }
    tq4_wait 5 typed || fail "\"6\" typed does not show in the new address: $(probe focus)"
    shot addr-typed
    key Return
    probe wait-gone addr 10 >/dev/null || fail "Enter did not close the address dialog"
    # The set follows the check that the new address is free: three time-outs,
    # shown in a box over the window.
    asking 6
    probe look "TQ4 Cfg lite" || fail "the progress box does not look as a dialog should"
    shot progress
    tq4_wait 60 tq4_has_line 'request .*7F 05' "$work/sim.log" || fail "Enter sent no set command"
    sleep 1
    sets=$(grep 'request .*7F' "$work/sim.log" || true)
    say "set commands at the simulator: $sets"
    [ "$(printf '%s\n' "$sets" | grep -c .)" = 1 ] || fail "not exactly one set command reached the device"
    case "$sets" in
      *"7F 05 06") ;;
      *) fail "the set command is not 7F 05 06 (device at 5, typed 6)" ;;
    esac
    # The readouts asked 5, the adapter's old address: the window asks
    # whether they follow it to 6, Yes by default. Enter says yes, and the
    # next Alt+R asks 6.
    probe wait-dialog "TQ4 Cfg lite" "$(scaled 10)" >/dev/null || fail "no question whether readouts follow the adapter to 6"
    probe dialog-text "TQ4 Cfg lite" >"$work/box.txt"
    say "the question: $(tr '\n' ' ' <"$work/box.txt")"
    grep -q 'address 6' "$work/box.txt" && grep -q 'address 5' "$work/box.txt" ||
      fail "the question does not name both addresses: $(cat "$work/box.txt")"
    grep -q '^\*&*Yes$' "$work/box.txt" || fail "Yes is not the question's default button: $(cat "$work/box.txt")"
    shot follow
    key Return
    probe wait-gone "TQ4 Cfg lite" "$(scaled 10)" >/dev/null || fail "Enter did not answer the question"
    # Status panel 2 may show a shortened text; its tooltip holds the whole.
    panel=$(probe status 2)
    tip=$(probe tip 2) || true
    say "status panel 2: \"$panel\", its tooltip: \"$tip\""
    case "$tip" in
      *SN=1234*6*) ;;
      *) fail "the tooltip of status panel 2 does not hold the whole text of the address change" ;;
    esac
    shot addr-sent
    check_chosen 0x06

    # A check cancelled (Escape in its box) sends no set.
    key alt+a
    probe wait-dialog addr 10 >/dev/null || fail "Alt+A did not open the address dialog"
    tq4_wait 5 focus_on 404 || fail "the address dialog opened with the focus elsewhere"
    xdotool type --delay 80 8
    key Return
    probe wait-gone addr 10 >/dev/null || fail "Enter did not close the address dialog"
    asking 8
    key Escape
    probe wait-gone "TQ4 Cfg lite" "$(scaled 10)" >/dev/null || fail "Escape did not close the progress box"
    tq4_wait 10 no_receive || fail "\"Receive\" still shows after the cancelled check"
    tq4_has_line 'request .*7F 06' "$work/sim.log" && fail "the cancelled check sent a set: $(grep '7F 06' "$work/sim.log")"
    say "the check of 8 cancelled with Escape: no set sent"
    check_dialogs

    # Every baud rate: Alt+A in Find adapters checks the box and the dialog
    # says how long the find may take; Enter finds the adapter at 6 (19200)
    # and the one at 77 (38400), which the roster names; End and Enter use
    # 77 at its rate, and the status bar names it too.
    printf '[SN 7777]\r\nSerial=7777\r\nLabel=Boiler room\r\n' >"$work/app/tq4_roster.ini"
    until_main_focus
    key alt+s
    key f
    probe wait-dialog "Find adapters" "$(scaled 10)" >/dev/null || fail "Alt+S, F did not open Find adapters"
    key alt+a
    until_find 10 '^find: summary Looking at 8 baud rates' >/dev/null || fail "Alt+A did not say what the find does"
    shot find-all-plan
    probe fits "Find adapters" || fail "a control of Find adapters is cut with its plan shown"
    key Return
    until_find 60 '^find: summary 2 answers at 2 of 8 baud rates$' >/dev/null ||
      fail "the find over every rate did not end with its summary: $(cat "$work/find.txt")"
    grep -q '^find: entry 0\* Address 6 (0x06) at 19200 baud: SN=1234 Status=C000' "$work/find.txt" &&
      grep -q '^find: entry 1 Address 77 (0x4D) at 38400 baud: SN=7777 Status=C000  (Boiler room)$' "$work/find.txt" ||
      fail "the find does not list 6 at 19200 and 77 at 38400: $(cat "$work/find.txt")"
    shot find-all
    key End
    until_find 5 '^find: entry 1\* ' >/dev/null || fail "End did not select the adapter at 77"
    key Return
    check_chosen 0x4D
    grep -q '^BaudRate=38400' "$work/app/tq4_cfg.ini" || fail "the rate 38400 was not taken: $(cat "$work/app/tq4_cfg.ini")"
    panel_named() { [ "$(probe status 0)" = "COM24 38400, 77, open: Boiler room" ]; }
    tq4_wait 10 panel_named || fail "status panel 0 shows \"$(probe status 0)\""
    grep -A 3 '^\[SN 7777\]' "$work/app/tq4_roster.ini" | grep -q '^Address=77' ||
      fail "the roster does not note 77: $(cat "$work/app/tq4_roster.ini")"

    # Maximised (Alt+Space, X), Tab still reaches the log-file edit and
    # "Enable Log".
    until_main_focus
    key alt+space
    key x
    end=$(($(date +%s) + $(scaled 10)))
    until [ "$(probe on-screen | sed -n 's/^on-screen: "TQ4 Cfg lite" at .* size \([0-9]*\)x.*/\1/p')" -ge 800 ]; do
      [ "$(date +%s)" -lt "$end" ] || fail "Alt+Space, X did not maximise the window"
      sleep 0.2
    done
    wide="$(focus_id)"
    for _ in 1 2 3 4 5 6 7; do
      key Tab
      wide="$wide $(focus_id)"
    done
    say "maximised, Tab goes through: $wide"
    case " $wide " in
      *" 203 204 205 200 "*) ;;
      *) fail "maximised, Tab does not go interval, log file, Enable Log, report (203 204 205 200)" ;;
    esac
    shot wide

  else
    key alt+a
    probe wait-dialog addr 10 >/dev/null || fail "Alt+A did not open the address dialog"
    shot addr
    probe on-screen || fail "a window is off the screen at $dpi dpi"
    probe fits addr || fail "a control of the address dialog is cut at $dpi dpi"
    dialog_look addr "the address dialog" "Установка адреса"
    key Escape
    probe wait-gone addr 10 >/dev/null || fail "Escape did not close the address dialog"
    check_dialogs

    # Adapters at 5 and 7, a damaged reply at 9: counted apart; the first
    # adapter is selected. The damaged reply is listed last (it is asked
    # again at the end); which adapter comes first depends on whether 5's
    # reply came late and was asked again too.
    find_adapters 0 12 '2 adapters, 1 damaged reply at 0\.\.12$'
    at7=$(sed -n 's/^find: entry \([01]\)\*\{0,1\} Address 7 (0x07): SN=2222.*/\1/p' "$work/find.txt")
    [ -n "$at7" ] || fail "the scan did not list the adapter at 7"
    grep -q '^find: entry 2 something answers at 9 but the reply is damaged' "$work/find.txt" ||
      fail "the damaged reply at 9 is not listed last"
    if [ "$dpi" = 120 ]; then
      # Down twice onto the damaged reply, Up back to 7, Enter.
      key Down
      until_find 5 '^find: entry 1\* ' >/dev/null || fail "Down did not select the second entry"
      key Down
      until_find 5 '^find: entry 2\* ' >/dev/null || fail "Down did not select the third entry"
      until_find 5 '^find: default 608 .* disabled$' >/dev/null ||
        fail "\"Use this address\" stays enabled on a damaged reply"
      for _ in $(seq $((2 - at7))); do key Up; done
      until_find 5 "^find: entry $at7\\* " >/dev/null || fail "Up did not go back to the adapter at 7"
      key Return
    else
      # A double click on the adapter at 7.
      point=$(probe find-item "$at7") || fail "no place for the entry of 7"
      # shellcheck disable=SC2086
      xdotool mousemove $point click --repeat 2 --delay 60 1
    fi
    check_chosen 0x07
    tq4_wait 5 no_receive || fail "\"Receive\" still shows after the report"
    shot report
    report_whole
  fi

  # Right after Alt+R too (120 and 144 dpi): Alt alone opens the menu bar.
  exit_app

  if [ "$full" = 1 ]; then
    # The window's place is kept: it was maximised when it closed, and it
    # comes back maximised; a kept place off every screen comes back on the
    # primary one, at its kept size.
    grep -q '^\[Window\]' "$work/app/tq4_cfg.ini" && grep -q '^Maximized=1' "$work/app/tq4_cfg.ini" ||
      fail "the settings do not keep the maximised window: $(cat "$work/app/tq4_cfg.ini")"
    start_app
    size=$(probe on-screen | sed -n 's/^on-screen: "TQ4 Cfg lite" at .* size \([0-9]*\)x.*/\1/p')
    [ "${size:-0}" -ge 800 ] || fail "the window kept maximised came back $size wide"
    say "the window comes back maximised ($size wide)"
    exit_app
    width=$(sed -n 's/^Width=\([0-9]*\).*/\1/p' "$work/app/tq4_cfg.ini")
    height=$(sed -n 's/^Height=\([0-9]*\).*/\1/p' "$work/app/tq4_cfg.ini")
    sed -i 's/^Left=.*/Left=5000\r/; s/^Top=.*/Top=-3000\r/; s/^Maximized=.*/Maximized=0\r/' "$work/app/tq4_cfg.ini"
    start_app
    probe on-screen >"$work/place.txt" || fail "a window kept off the screen came back off it: $(cat "$work/place.txt")"
    grep -q "^on-screen: \"TQ4 Cfg lite\" at .* size ${width}x${height}," "$work/place.txt" ||
      fail "the window did not come back at its kept size ${width}x${height}: $(cat "$work/place.txt")"
    say "the window kept at 5000,-3000 comes back on the screen: $(grep 'TQ4 Cfg lite' "$work/place.txt")"
    shot placed
    exit_app
  fi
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
say "Wine cannot show: the Windows fonts themselves (Wine's Tahoma stands for Segoe UI,"
say "  so how Segoe UI's widths fit the forms on Windows is not seen,"
say "  and whether a text fits is measured with Wine's fonts and Wine's drawing of frames,"
say "  radio buttons and check boxes), a tooltip as it pops up under the mouse (its text is"
say "  read from the tooltip control instead), Windows' own list box and dialog keys (Wine's"
say "  Down, Up, Enter and double click are what is tested),"
say "  a dpi change while the program runs (WM_DPICHANGED; Wine reads the dpi at start),"
say "  more than one monitor, a taskbar that shrinks the work area, Windows' own handling of"
say "  the Alt key (Wine's is what is tested), and the title bars (no window manager);"
say "  without a window manager the maximised window keeps its X size on the screen, so"
say "  keys-96dpi-wide.png does not show the wider window whose Tab order is tested"
say "passed"
