#!/bin/sh
# The man pages as a reader meets them. For each page of a program that is
# built:
#  - man --warnings renders it without a warning;
#  - it reads as typed: nothing hyphenated, no name broken at its hyphen
#    (rendered narrow, at 50, 60 and 70 columns, where breaks are many);
#  - every option that the program's --help names is described, a short one
#    beside its long one;
#  - every command of its EXAMPLES section ("$ " lines) works: run against a
#    fresh simulated line (tq4-devsim: adapters 5 and 7), /dev/ttyUSB0 and
#    /tmp/tq4tty standing for the simulator's terminal, and the fixed TCP
#    ports of the examples moved to free ones. Programs that run until
#    stopped (tq4-devsim, tq4-monitor) must do their work, then end with
#    status 0 on SIGTERM.
# Each program's --version is one line of its name and the version in its
# page's header. And: tq4_cfg(1) names tq4-monitor(1) under SEE ALSO, and the systemd drop-in
# of tq4-monitor(1) shows as the three lines to paste.
# Usage: check_man_pages.sh PAGEDIR NAME=PROGRAM...
set -eu
# Waits on events under deadlines scaled by TQ4_TEST_TIME_SCALE.
. "$(dirname "$0")/../test_helpers.sh"
pages=$1
shift
say() { echo "check_man_pages: $*"; }
failed=0
fail() {
  echo "check_man_pages: FAILED: $*"
  failed=1
}
command -v man >/dev/null 2>&1 || {
  echo "check_man_pages: SKIPPED: man is missing (scripts/setup installs man-db)"
  exit 77
}
work=$(mktemp -d)
export XDG_STATE_HOME="$work/xdg-state"  # tq4-monitor's default state folder
sim_pid="" run_pid=""
cleanup() {
  [ -z "$run_pid" ] || kill "$run_pid" 2>/dev/null || true
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
mkdir "$work/bin" "$work/run"
names=""
for pair in "$@"; do
  name=${pair%%=*}
  ln -s "$(realpath "${pair#*=}")" "$work/bin/$name"
  names="$names $name"
done
PATH=$work/bin:$PATH
export PATH LC_ALL=C.UTF-8
# The settings file beside the programs is not read: every example names its port.
tty=$work/tty

# Waits until FILE holds a line matching PATTERN, at most SECONDS (scaled).
# FILE may be a pattern of file names.
# shellcheck disable=SC2086
has_line() { grep -q -- "$2" $1 2>/dev/null; }
wait_for() { tq4_wait "$3" has_line "$1" "$2"; }

free_port() { tq4_free_port; }
# A program's output file is removed before the program starts: its shell makes it
# anew only once it runs, and until then a wait would read the last program's lines.
start_sim() {
  rm -f "$tty" "$work/sim.log"
  tq4-devsim --link "$tty" --address 5 --add-adapter 7,0x2222 >"$work/sim.log" 2>&1 &
  sim_pid=$!
  wait_for "$work/sim.log" '^ready' 10 || fail "the simulator did not start"
}
stop() {  # PID: SIGTERM, then its status
  kill -TERM "$1" 2>/dev/null || true
  status=0
  wait "$1" || status=$?
  return $status
}

# Runs one example command, after the substitutions.
run_example() {
  page=$1 cmd=$2
  http=10474 mqtt=1883
  case $cmd in *127.0.0.1:10474*) http=$(free_port) ;; esac
  case $cmd in *mqtt://localhost/*) mqtt=$(free_port) ;; esac
  cmd=$(printf '%s\n' "$cmd" | sed -e "s|/dev/ttyUSB0|$tty|g" -e "s|/tmp/tq4tty|$work/tq4tty|g" \
    -e "s|127.0.0.1:10474|127.0.0.1:$http|g" -e "s|mqtt://localhost/|mqtt://127.0.0.1:$mqtt/|g")
  say "$page: $cmd"
  rm -rf "$work/run" "$work/out" && mkdir "$work/run"
  case $cmd in
  tq4-devsim*)
    (cd "$work/run" && exec sh -c "exec $cmd") >"$work/out" 2>&1 &
    run_pid=$!
    if ! wait_for "$work/out" '^ready' 10; then
      fail "$page: not ready: $cmd"
      cat "$work/out"
    else
      address=$(printf '%s\n' "$cmd" | sed -n 's/.*--address \([0-9]*\).*/\1/p')
      tq4-read --port "$work/tq4tty" --adapter "${address:-1}" >"$work/read" 2>&1 ||
        fail "$page: no readout from the simulator of: $cmd ($(cat "$work/read"))"
    fi
    stop "$run_pid" || fail "$page: status $? after SIGTERM: $cmd"
    run_pid=""
    ;;
  tq4-monitor*)
    start_sim
    (cd "$work/run" && exec sh -c "exec $cmd") >"$work/out" 2>&1 &
    run_pid=$!
    wait_for "$work/out" 'adapter 5: SN=1234' 60 || {
      fail "$page: adapter 5 not read: $cmd"
      cat "$work/out"
    }
    case $cmd in *--csv-dir*)
      wait_for "$work/run/tq4-csv/tq4-*.csv" ',5,OK,0x1234,' 10 ||
        fail "$page: no CSV line of adapter 5: $cmd" ;;
    esac
    case $cmd in *--listen*)
      scraped_up() {
        curl -s "http://127.0.0.1:$http/metrics" >"$work/metrics" &&
          grep -q '^tq4_up{address="5"' "$work/metrics"
      }
      tq4_wait 10 scraped_up || fail "$page: no tq4_up of adapter 5: $cmd" ;;
    esac
    stop "$run_pid" || fail "$page: status $? after SIGTERM: $cmd"
    run_pid=""
    stop "$sim_pid" || true
    sim_pid=""
    ;;
  *)
    start_sim
    status=0
    (cd "$work/run" && sh -c "$cmd") >"$work/out" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
      fail "$page: status $status: $cmd"
      cat "$work/out"
    fi
    stop "$sim_pid" || true
    sim_pid=""
    ;;
  esac
}

for name in $names; do
  page=$pages/$name.1
  [ -f "$page" ] || { fail "no man page $page"; continue; }
  # Warnings of groff and man go to stderr.
  MANWIDTH=80 man --warnings -l "$page" >"$work/page" 2>"$work/warnings" || fail "$name.1 does not render"
  [ ! -s "$work/warnings" ] || { fail "$name.1 renders with warnings:"; cat "$work/warnings"; }
  for width in 50 60 70; do
    MANWIDTH=$width man -l "$page" >"$work/narrow" 2>/dev/null
    if grep -n '‐' "$work/narrow" || grep -nE '[[:alnum:](]-$' "$work/narrow"; then
      fail "$name.1: hyphenated or a name broken at its hyphen (lines above, at $width columns)"
    fi
  done
  # The version the page's header names is the program's.
  version=$("$name" --version 2>&1) || fail "$name --version fails"
  printf '%s\n' "$version" | grep -qx "$name [0-9][0-9.]*" || fail "$name --version says: $version"
  grep -q "tq4-cfg-lite ${version#* }\"" "$page" || fail "$name.1 is not of version ${version#* }"
  # Every option of --help is in the page (the window has no --help).
  if [ "$name" != tq4_cfg ]; then
    for option in $("$name" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
      grep -q -- "$option" "$work/page" || fail "$name.1 does not describe $option"
    done
    # ... and every short option, beside the long one as --help pairs them ("-p, --port").
    "$name" --help | grep -oE -- '^ +-[a-zA-Z], --[a-z][a-z0-9-]*' | sed 's/^ *//' >"$work/short"
    while IFS= read -r pair; do
      grep -q -- "$pair" "$work/page" || fail "$name.1 does not describe $pair"
    done <"$work/short"
  fi
  sed -n '/^EXAMPLES/,/^[A-Z]/p' "$work/page" | sed -n 's/^ *\$ //p' >"$work/examples"
  [ -s "$work/examples" ] || fail "$name.1 has no EXAMPLES commands"
  while IFS= read -r example; do
    run_example "$name.1" "$example" </dev/null
  done <"$work/examples"
done

if [ -f "$pages/tq4_cfg.1" ]; then
  MANWIDTH=80 man -l "$pages/tq4_cfg.1" 2>/dev/null | sed -n '/^SEE ALSO/,$p' | grep -q 'tq4-monitor(1)' ||
    fail "tq4_cfg(1) SEE ALSO lacks tq4-monitor(1)"
fi
if [ -f "$pages/tq4-monitor.1" ]; then
  MANWIDTH=80 man -l "$pages/tq4-monitor.1" 2>/dev/null | sed 's/^ *//' >"$work/monitor"
  grep -A2 -x '\[Service\]' "$work/monitor" | tr '\n' '|' >"$work/dropin"
  [ "$(cat "$work/dropin")" = "[Service]|LoadCredential=mqtt:/etc/tq4-monitor/hall.mqtt|Environment=TQ4_MQTT_CREDENTIALS=%d/mqtt|" ] ||
    fail "the systemd drop-in of tq4-monitor(1) is not three lines to paste: $(cat "$work/dropin")"
fi
[ "$failed" -eq 0 ] || exit 1
say "all pages pass"
