#!/bin/sh
# Runs a command with the simulated adapter mapped as a COM port of the Wine prefix.
# Usage: with_devsim.sh DEVSIM PRELOAD WINEPREFIX WINE_RUN N [devsim options] -- COMMAND...
# Starts DEVSIM (Linux) with its pseudo-terminal linked as WINEPREFIX/dosdevices/comN,
# runs COMMAND with TQ4_WINE_COM=COMN and LD_PRELOAD=PRELOAD (the modem lines that
# a pseudo-terminal lacks, for the Wine process), stops the simulator and exits with
# COMMAND's status.
set -eu
. "$(dirname "$0")/../test_helpers.sh"
devsim=$1 preload=$2 prefix=$3 wine_run=$4 n=$5
shift 5
sim_args=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  sim_args="$sim_args $1"
  shift
done
[ $# -gt 0 ] && shift
for f in "$devsim" "$preload"; do
  if [ ! -e "$f" ]; then
    echo "with_devsim: $f is missing (built by the tq4_host step of this tree)" >&2
    exit 1
  fi
done

# The prefix (and its dosdevices folder) exists once Wine has run in it.
"$wine_run" --version >/dev/null
link="$prefix/dosdevices/com$n"
work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -f "$link"
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# shellcheck disable=SC2086 # the options are words
"$devsim" --link "$link" $sim_args >"$work/sim.out" 2>&1 &
sim_pid=$!
sim_ready_or_gone() { tq4_has_line '^ready ' "$work/sim.out" || tq4_gone "$sim_pid"; }
tq4_wait 10 sim_ready_or_gone || true
if ! tq4_has_line '^ready ' "$work/sim.out"; then
  echo "with_devsim: the simulator did not start:" >&2
  cat "$work/sim.out" >&2
  exit 1
fi

status=0
TQ4_WINE_COM="COM$n" LD_PRELOAD="$preload" "$@" || status=$?
# A Windows program that dies under Wine may leave no output at all: the status
# and the simulator's log then say what happened.
if [ "$status" != 0 ] && [ "$status" != 77 ]; then
  echo "with_devsim: $* ended with status $status; the simulator said:" >&2
  cat "$work/sim.out" >&2
fi
exit $status
