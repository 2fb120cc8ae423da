#!/bin/sh
# Whole-process figures of a readout, with farm-bench (A and B in turns, the ratio
# pair by pair), against bench/exchange.c, a minimal C program doing the same
# exchange on the same simulated adapter:
#   1. one readout as a whole process: tq4-read against exchange, at 115200 and at
#      19200 baud (the simulator paces its replies at the rate); the same with an
#      empty process table (TQ4_PROC_ROOT), which leaves out the look for other
#      holders of the port and shows the floor of tq4-read's own start; and, given an
#      older build, tq4-read against the old one;
#   2. the monitor's processor time per readout: tq4-monitor polling one adapter
#      every 50 ms for 15 s (so that its start, the same for both builds, weighs
#      little) against exchange doing 300 readouts 50 ms apart, both at 19200 baud
#      with the adapter answering after 6 ms; and, given an older build, the new
#      monitor against the old one in the same way. Per readout: divide the cpu
#      medians by the answered readouts a run (printed) or by 300.
# Usage: bench/process_bench.sh BUILD [OLD_BUILD]   (release builds; BUILD/tools/...)
# Quote the median ratios. RUNS (default 20) sets farm-bench's -n for part 1; PARTS=1
# runs part 1 only; EXTRA=N starts N more idle processes of the user running the script
# (each with three descriptors), for the look for other holders of the port to walk,
# and ends them at the end. As an unprivileged user:
#   setpriv --reuid=nobody --regid=nogroup --clear-groups bench/process_bench.sh BUILD
set -eu
build=$1 old=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
runs=${RUNS:-20}
work=$(mktemp -d)
sim_pid=""
extra_pids=""
cleanup() {
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  # shellcheck disable=SC2086 # a list of process ids
  [ -z "$extra_pids" ] || kill $extra_pids 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq "${EXTRA:-0}"); do
  sleep 36000 >/dev/null 2>&1 &
  extra_pids="$extra_pids $!"
done
echo "user $(id -un), $(find /proc -maxdepth 1 -name '[0-9]*' | wc -l) processes, $(ps -u "$(id -u)" --no-headers | wc -l) of them this user's"
cc -O2 -o "$work/exchange" "$here/exchange.c"
mkdir "$work/no-processes"
: >"$work/empty.ini"
export TQ4_LOCK_DIR="$work"
start_sim() {  # start_sim BAUD [simulator options]
  [ -z "$sim_pid" ] || { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; }
  rm -f "$work/sim.log"
  baud=$1; shift
  "$build/tools/devsim/tq4-devsim" --link "$work/tty" --address 5 --baud "$baud" --quiet "$@" \
    >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do grep -q '^ready ' "$work/sim.log" 2>/dev/null && return 0; sleep 0.1; done
  echo "the simulator did not start" >&2
  exit 1
}

for baud in 115200 19200; do
  start_sim "$baud"
  read_args="--config $work/empty.ini --port $work/tty --baud $baud --adapter 5"
  echo "== one readout as a whole process, $baud baud: tq4-read (A) vs exchange.c (B)"
  # shellcheck disable=SC2086 # the arguments are split on purpose
  farm-bench -n "$runs" --warmup 2 --vs "$work/exchange $work/tty $baud 5" -- \
    "$build/tools/read/tq4-read" $read_args
  echo "== the same without the look for other holders (an empty process table): the floor"
  # shellcheck disable=SC2086
  TQ4_PROC_ROOT="$work/no-processes" farm-bench -n "$runs" --warmup 2 \
    --vs "$work/exchange $work/tty $baud 5" -- "$build/tools/read/tq4-read" $read_args
  if [ -n "$old" ]; then
    echo "== one readout as a whole process, $baud baud: tq4-read (A) vs the old build's (B)"
    # shellcheck disable=SC2086
    farm-bench -n "$runs" --warmup 2 --vs "$old/tools/read/tq4-read $read_args" -- \
      "$build/tools/read/tq4-read" $read_args
  fi
done
[ "${PARTS:-}" != 1 ] || exit 0

start_sim 19200 --delay 6
monitor() {  # the command line of a 5 s monitor run with build $1, CSV into $2
  echo "sh -c 'timeout -s TERM 15 $1/tools/monitor/tq4-monitor --config $work/empty.ini \
--port $work/tty --baud 19200 --adapters 5 --interval 0.05 --csv-dir $2 >/dev/null 2>&1; exit 0'"
}
mkdir -p "$work/csv-new" "$work/csv-old"
echo "== monitor, 15 s polling every 50 ms (A) vs exchange.c, 300 readouts 50 ms apart (B)"
eval "farm-bench -n 3 --timeout 600 --vs '$work/exchange $work/tty 19200 5 300 50' -- $(monitor "$build" "$work/csv-new")"
lines=$(cat "$work/csv-new"/*.csv | grep -c ',5,OK,' || true)
echo "monitor readouts answered over the 4 runs above (warm-up included): $lines"
if [ -n "$old" ]; then
  echo "== monitor, new build (A) vs old build (B), the same 15 s runs"
  eval "farm-bench -n 3 --timeout 600 --vs \"$(monitor "$old" "$work/csv-old" | sed 's/"/\\"/g')\" -- $(monitor "$build" "$work/csv-new")"
fi
