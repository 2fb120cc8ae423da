#!/bin/sh
# "Commission" in tq4_cfg.exe under Wine as a person uses it, at 96 dpi in a
# Wine prefix and on a virtual display of the test's own: the simulated
# adapter at 77 (SN=1234); Alt+S, M opens the dialog, Enter reads the
# adapter and plans address 1, Enter sets it, and Escape during the free
# check closes the dialog with no set sent; opened again, Enter reads,
# Enter sets (exactly one set command, 77 to 1, reaches the adapter), a
# label typed and Enter note it in the roster; the dialog then asks for the
# next one. Another adapter then in its place (SN=BEEF), Alt+R asks whether
# it replaces SN=1234, and Alt+Y carries the label over. Alt+S, I saves the
# inventory as a page, which holds SN=BEEF and passes tidy. cfg_probe reads
# what the windows show. Pictures go to OUTDIR (commission-*.png).
# Usage: tq4_cfg_commission.sh WINE_RUN TQ4_CFG_EXE CFG_PROBE_EXE DEVSIM PRELOAD PREFIX OUTDIR
set -eu
wine_run=$1 exe=$2 probe=$3 devsim=$4 preload=$5 prefix=$6 out=$7
. "$(dirname "$0")/../test_helpers.sh"

tq4_window_test tq4_cfg_commission "$out" commission Xvfb xdotool import tidy
tq4_find_wineserver
app_pid="" sim_pid="" tq4_pids="app_pid sim_pid"
export WINEPREFIX="$prefix" WINEDEBUG=-all
tq4_on_exit() { "$wineserver" -k >>"$work/wineserver.log" 2>&1 || true; }
shot() {
  sleep 0.5 # only lets the windows paint; nothing is checked after it
  import -window root "$out/commission-$1.png" 2>/dev/null || true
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
# Succeeds when the Commission dialog shows a line matching $1.
says() { probe dialog-text Commission 2>/dev/null | grep -q -- "$1"; }
sets() { grep -c '^request .* 7F ' "$work/sim.log" || true; }

tq4_display -screen 0 800x600x24
tq4_fresh_wine_prefix "$wine_run"
mkdir -p "$work/app"
cp "$exe" "$work/app/tq4_cfg.exe"
link="$prefix/dosdevices/com24"
"$devsim" --link "$link" --address 77 --counter-rate 0 >"$work/sim.log" 2>&1 &
sim_pid=$!
tq4_wait 10 tq4_has_line '^ready ' "$work/sim.log" || fail "the simulator did not start: $(cat "$work/sim.log")"
printf '[LINK]\r\nComPort=COM24\r\nBaudRate=19200\r\n' >"$work/app/tq4_cfg.ini"
LD_PRELOAD="$preload" "$wine_run" "$work/app/tq4_cfg.exe" >"$work/app.log" 2>&1 &
app_pid=$!
probe wait-main 120 >/dev/null || fail "the main window did not show"
main=$(xdotool search --sync --name '^TQ4 Cfg lite$' | head -n 1)

# Opens Commission (Alt+S, M) and reads the adapter (Enter): address 1 planned.
# After a dialog closed, Wine without a window manager may leave the focus
# elsewhere for a moment: the main window's controls have it first.
focus_in_main() { case "$(probe focus | awk 'NR == 1 {print $2}')" in 200 | 201 | 202 | 203) return 0 ;; esac; return 1; }
commission() {
  tq4_wait 5 focus_in_main || xdotool windowfocus --sync "$main" 2>/dev/null || true
  key alt+s
  key m
  probe wait-dialog Commission "$(tq4_scaled 10)" >/dev/null || fail "Alt+S, M did not open Commission"
  tq4_wait 10 says 'Connect one new adapter' || fail "Commission does not say what to do"
  key Return
  tq4_wait 30 says '^\*&Set address 1$' ||
    fail "Enter did not read the adapter and plan address 1: $(probe dialog-text Commission)"
}
commission
probe dialog-text Commission | grep -q '^SN=1234 gets address 1' || fail "the plan is not shown"
shot plan
probe fits Commission || fail "a control of Commission is cut at 96 dpi"
probe on-screen >"$work/screen.txt" || fail "Commission is off the screen: $(cat "$work/screen.txt")"
probe look Commission || fail "Commission does not look as a dialog should"
# Enter sets: the free check asks 1; Escape then ends it and closes the dialog.
before=$(grep -c '^request ' "$work/sim.log" || true)
key Return
checking() { grep '^request ' "$work/sim.log" | tail -n +$((before + 1)) | grep -q '^request 01 '; }
tq4_wait 20 checking || fail "Enter did not start the free check of 1"
key Escape
probe wait-gone Commission "$(tq4_scaled 20)" >/dev/null || fail "Escape did not close Commission"
[ "$(sets)" = 0 ] || fail "a set went out after Escape: $(grep ' 7F ' "$work/sim.log")"
say "Escape during the free check: no set sent"

commission
key Return
tq4_wait 60 says '^\*Sa&ve the label$' || fail "Enter did not set address 1: $(probe dialog-text Commission)"
[ "$(sets)" = 1 ] || fail "not exactly one set command: $(grep ' 7F ' "$work/sim.log")"
grep -q '^request 4D .*7F 4D 01$' "$work/sim.log" || fail "the set is not 77 to 1: $(grep ' 7F ' "$work/sim.log")"
xdotool type --delay 80 'Boiler room'
shot label
key Return
tq4_wait 10 says '^Connect the next one' || fail "Enter did not note the label: $(probe dialog-text Commission)"
shot next
grep -A 8 '^\[SN 1234\]' "$work/app/tq4_roster.ini" | grep -q '^Label=Boiler room' &&
  grep -A 8 '^\[SN 1234\]' "$work/app/tq4_roster.ini" | grep -q '^Address=1' ||
  fail "the roster does not hold SN=1234 at 1 as Boiler room: $(cat "$work/app/tq4_roster.ini")"

# Another adapter in its place (SIGUSR2: SN=BEEF at 1): the next readout
# asks whether it replaces SN=1234, No by default; Alt+Y carries the label
# over, and status panel 0 names the adapter by it.
key Escape
probe wait-gone Commission "$(tq4_scaled 10)" >/dev/null || fail "Escape did not close Commission"
kill -USR2 "$sim_pid"
tq4_wait 5 focus_in_main || xdotool windowfocus --sync "$main" 2>/dev/null || true
key alt+r
probe wait-dialog "TQ4 Cfg lite" "$(tq4_scaled 10)" >/dev/null || fail "Alt+R asked nothing about SN=BEEF"
probe dialog-text "TQ4 Cfg lite" >"$work/box.txt"
say "the question: $(tr '\n' ' ' <"$work/box.txt")"
grep -q 'this replaces SN=1234?' "$work/box.txt" || fail "the question does not offer the replacement"
grep -q '^\*&*No$' "$work/box.txt" || fail "No is not the question's default button"
shot replaces
key alt+y
probe wait-gone "TQ4 Cfg lite" "$(tq4_scaled 10)" >/dev/null || fail "Alt+Y did not answer the question"
named() { [ "$(probe status 0)" = "COM24 19200, 255, open: Boiler room" ]; }
tq4_wait 10 named || fail "status panel 0 shows \"$(probe status 0)\""
grep -A 12 '^\[SN BEEF\]' "$work/app/tq4_roster.ini" | grep -q '^Replaces=1234' ||
  fail "the roster does not say SN=BEEF replaces SN=1234: $(cat "$work/app/tq4_roster.ini")"

# Save inventory: Alt+S, I opens the save box; the page's name typed (on
# Wine's drive Z:) and Enter write it, and tidy checks the page.
tq4_wait 5 focus_in_main || xdotool windowfocus --sync "$main" 2>/dev/null || true
key alt+s
key i
probe wait-dialog "Save inventory" "$(tq4_scaled 10)" >/dev/null || fail "Alt+S, I did not open the save box"
shot inventory-box
key ctrl+a
xdotool type --delay 20 "Z:$(printf '%s' "$work/app/inventory.html" | tr / '\\')"
key Return
page="$work/app/inventory.html"
tq4_wait 10 grep -q '<td>SN=BEEF</td>' "$page" 2>/dev/null ||
  fail "the inventory page has no SN=BEEF: $(cat "$page" 2>&1)"
tidy -q -e "$page" || fail "tidy finds faults in the inventory page"
grep -q '<td>SN=1234 (replaced by SN=BEEF)</td>' "$page" || fail "the page does not say the replacement"
say "the inventory page holds SN=BEEF and passes tidy"
say "pictures in $out (commission-*.png)"
say "passed"
