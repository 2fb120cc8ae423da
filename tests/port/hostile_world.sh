#!/bin/sh
# The programs in a world where others write the lock directory and programs get
# killed, as a user runs them:
#  1. a folder, then a FIFO, planted at the port's lock path (by root, in the sticky
#     lock directory, so the user cannot remove it): tq4-read and tq4-monitor, run as
#     the user nobody (uid 65534; root would remove what it may), neither crash nor
#     hang, read the adapter, and the monitor ends within its bound on SIGTERM;
#  2. tq4-monitor killed with SIGKILL while it holds the port: its exclusive flag
#     and lock do not lock the port out, and tq4-read (as nobody) reads at once;
#  3. the window (tq4_cfg on a virtual display, the readout asked with Alt+R)
#     ended by SIGTERM, SIGINT or SIGHUP closes: it ends with status 0, its lock file
#     is gone and tq4-read opens the port right after.
# Usage: hostile_world.sh TQ4_READ TQ4_MONITOR TQ4_DEVSIM [TQ4_CFG]
set -eu
. "$(dirname "$0")/../test_helpers.sh"
read_exe=$1 monitor_exe=$2 devsim_exe=$3 cfg_exe=${4:-}
say() { echo "hostile_world: $*"; }
fail() {
  say "FAILED: $*"
  for f in "$work"/*.log; do [ -s "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}
[ "$(id -u)" = 0 ] || { say "SKIPPED: needs root to run the programs as the user nobody"; exit 77; }
setpriv --reuid 65534 --regid 65534 --clear-groups true 2>/dev/null ||
  { say "SKIPPED: cannot switch to the user nobody (65534)"; exit 77; }
work=$(mktemp -d)
chmod 755 "$work"
# The user has a home of its own, where the monitor keeps its totals by default.
mkdir -m 700 "$work/home"
chown 65534:65534 "$work/home"
# Not a function: a function started with & is a subshell, and $! its id (setpriv
# and env exec the program in turn).
as_nobody="setpriv --reuid 65534 --regid 65534 --clear-groups env -u XDG_STATE_HOME HOME=$work/home"
sim_pid="" mon_pid="" xvfb_pid="" app_pid=""
cleanup() {
  for p in $app_pid $mon_pid $sim_pid $xvfb_pid; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
# Whether a CSV file in folder $1 has an answered readout of adapter 5.
answered() { cat "$1"/*.csv 2>/dev/null | grep -q ',5,OK,'; }

mkdir -m 1777 "$work/lock" "$work/run"
export TQ4_LOCK_DIR="$work/lock"
: >"$work/empty.ini"
chmod 644 "$work/empty.ini"
$as_nobody "$devsim_exe" --link "$work/run/tty" --address 5 --quiet >"$work/sim.log" 2>&1 &
sim_pid=$!
tq4_wait 10 grep -q '^ready ' "$work/sim.log" || fail "the simulator did not start"
pts=$(readlink "$work/run/tty")
lock="$work/lock/LCK..$(echo "${pts#/dev/}" | tr / _)"

readout() {  # tq4-read as nobody, bounded; its status
  timeout "$(tq4_scaled 20)" sh -c 'exec "$@"' sh "$@" >"$work/read.log" 2>&1
}
for kind in folder fifo; do
  case $kind in folder) mkdir "$lock" ;; fifo) mkfifo "$lock" ;; esac
  st=0
  readout $as_nobody "$read_exe" --config "$work/empty.ini" \
    --port "$work/run/tty" --adapter 5 || st=$?
  [ "$st" = 0 ] || fail "tq4-read with a $kind at the lock path: status $st"
  grep -q 'OK  SN=1234' "$work/read.log" || fail "tq4-read with a $kind: no report"
  say "tq4-read reads past a $kind at the lock path"

  mkdir -m 777 "$work/csv-$kind"
  $as_nobody "$monitor_exe" --config "$work/empty.ini" --port "$work/run/tty" --adapters 5 \
    --interval 0.2 --csv-dir "$work/csv-$kind" >"$work/monitor.log" 2>&1 &
  mon_pid=$!
  tq4_wait 10 answered "$work/csv-$kind" ||
    fail "tq4-monitor with a $kind at the lock path read nothing"
  kill -TERM "$mon_pid"
  # Its own bound is a second; the deadline here is generous.
  tq4_wait 5 tq4_gone "$mon_pid" || fail "tq4-monitor with a $kind: still running after SIGTERM"
  st=0; wait "$mon_pid" || st=$?; mon_pid=""
  [ "$st" = 0 ] || fail "tq4-monitor with a $kind ended with status $st"
  [ "$(stat -c %F "$lock")" = "$(case $kind in folder) echo directory ;; fifo) echo fifo ;; esac)" ] ||
    fail "the planted $kind was changed"
  rm -rf "$lock"
  say "tq4-monitor polls past a $kind at the lock path and ends on SIGTERM"
done

# 2. SIGKILL while the port is held.
mkdir -m 777 "$work/csv-kill"
$as_nobody "$monitor_exe" --config "$work/empty.ini" --port "$work/run/tty" --adapters 5 \
  --interval 0.2 --csv-dir "$work/csv-kill" >"$work/monitor.log" 2>&1 &
mon_pid=$!
tq4_wait 10 answered "$work/csv-kill" || fail "tq4-monitor read nothing"
[ -f "$lock" ] || fail "tq4-monitor holds the port without its lock file"
kill -KILL "$mon_pid"
wait "$mon_pid" 2>/dev/null || true
mon_pid=""
st=0
readout $as_nobody "$read_exe" --config "$work/empty.ini" \
  --port "$work/run/tty" --adapter 5 || st=$?
# The flag is cleared by a helper that wakes as the killed program ends; a read in
# that instant is refused, so it is asked again within the deadline.
[ "$st" = 0 ] || tq4_wait 5 readout $as_nobody \
  "$read_exe" --config "$work/empty.ini" --port "$work/run/tty" --adapter 5 ||
  fail "after SIGKILL of tq4-monitor the port stays locked: $(cat "$work/read.log")"
say "the port of a monitor killed with SIGKILL opens again"

# 3. The window ended by a signal.
if [ -z "$cfg_exe" ]; then
  say "window part SKIPPED: tq4_cfg is not built"
  exit 0
fi
for tool in Xvfb xdotool; do
  command -v $tool >/dev/null 2>&1 || { say "window part SKIPPED: $tool is missing"; exit 0; }
done
tq4_start_xvfb "$work" >"$work/xvfb.err" || fail "Xvfb did not start: $(cat "$work/xvfb.err")"
export QT_QPA_PLATFORM=xcb
# In a sanitizer build, leaks of the system's D-Bus library (loaded on a real X
# display) are not the window's: they must not turn a clean close into status 134.
LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")/.." && pwd)/lsan_system.supp"
export LSAN_OPTIONS
mkdir "$work/app"
cp "$cfg_exe" "$work/app/tq4_cfg"
printf '[LINK]\nComPort=%s\nBaudRate=19200\nAdapterAddr=5\n' "$work/run/tty" >"$work/app/tq4_cfg.ini"
for sig in TERM INT HUP; do
  "$work/app/tq4_cfg" >"$work/app.log" 2>&1 &
  app_pid=$!
  win=$(tq4_wait 30 tq4_window '^TQ4 Cfg lite$') || fail "the main window did not show"
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  # Alt+R asks for a readout, which opens the port; asked again until it has.
  press() { xdotool key --window "$win" alt+r 2>/dev/null; tq4_wait 1 test -f "$lock"; }
  tq4_wait 10 press || fail "the window did not open the port"
  kill -"$sig" "$app_pid"
  tq4_wait 5 tq4_gone "$app_pid" || fail "the window is still running 5 s after SIG$sig"
  st=0; wait "$app_pid" || st=$?; app_pid=""
  [ "$st" = 0 ] || fail "the window ended by SIG$sig with status $st, not as a close"
  [ ! -e "$lock" ] || fail "the window ended by SIG$sig left its lock file"
  st=0
  readout $as_nobody "$read_exe" --config "$work/empty.ini" \
    --port "$work/run/tty" --adapter 5 || st=$?
  [ "$st" = 0 ] || fail "after SIG$sig of the window the port does not open: $(cat "$work/read.log")"
  say "the window closes on SIG$sig: lock removed, the port opens again"
done
say "PASSED"
