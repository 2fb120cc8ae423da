#!/bin/sh
# The command line of the console tools, as a user types it: one convention
# for tq4-read, tq4-monitor and tq4-devsim. For each program: -h and --help
# print the same text, -V and --version the version line; a typo gets exit
# status 64, one line naming it, with a hint at the closest option, and the
# pointer to --help; a stray argument after "--" is refused. Then against a
# simulator: values after "=" or a space, short options joined or apart, and
# "--", in each program.
# Usage: check_command_lines.sh READ=PROGRAM MONITOR=PROGRAM|"" DEVSIM=PROGRAM
set -eu
. "$(dirname "$0")/../test_helpers.sh"
read_exe=${1#*=} monitor_exe=${2#*=} devsim_exe=${3#*=}
say() { echo "check_command_lines: $*"; }
. "$(dirname "$0")/common.sh"
: >"$work/empty.ini"

# expect STATUS PATTERN PROGRAM ARGS...: the program ends with STATUS and its
# output (both streams) holds a line matching the extended regular expression.
expect() {
  want=$1 pattern=$2
  shift 2
  status=0
  "$@" >"$work/out" 2>&1 </dev/null || status=$?
  if [ "$status" -ne "$want" ] || ! grep -qE -- "$pattern" "$work/out"; then
    fail "$* gave status $status (not $want) or no line /$pattern/:"
    cat "$work/out"
  fi
}

programs="tq4-read=$read_exe tq4-devsim=$devsim_exe"
[ -z "$monitor_exe" ] || programs="$programs tq4-monitor=$monitor_exe"
for pair in $programs; do
  name=${pair%%=*} exe=${pair#*=}
  "$exe" --help >"$work/help" 2>&1 || fail "$name --help fails"
  "$exe" -h >"$work/h" 2>&1 || fail "$name -h fails"
  cmp -s "$work/help" "$work/h" || fail "$name -h is not --help"
  grep -qi '^usage: ' "$work/help" || fail "$name --help has no usage line"
  expect 0 "^$name [0-9][0-9.]*\$" "$exe" -V
  expect 0 "^$name [0-9][0-9.]*\$" "$exe" --version
  expect 64 "^$name: unknown option '--bogus'\$" "$exe" --bogus
  expect 64 "^$name: unknown option '--bogus'\$" "$exe" --bogus=1
  expect 64 "^Try '$name --help'\.\$" "$exe" --bogus
  expect 64 "^$name: unexpected argument 'stray'" "$exe" -- stray
  expect 64 "^$name: --quiet takes no value|^$name: --csv takes no value|^$name: unknown option" \
    "$exe" --quiet=yes
done

# Hints at the closest option; none where nothing is close.
expect 64 "^tq4-read: unknown option '--prot'; did you mean '--port'\?\$" "$read_exe" --prot x
expect 64 "did you mean '--adapter'\?" "$read_exe" --adapters 5
expect 64 "did you mean '--set-address'\?" "$read_exe" --set-adress 6
expect 64 "did you mean '--port'\?" "$read_exe" --PORT x
expect 64 "^tq4-read: --csv takes no value\$" "$read_exe" --csv=yes
expect 64 "^tq4-read: --baud needs a value\$" "$read_exe" -b
expect 64 "^tq4-read: --baud needs a positive whole number\$" "$read_exe" -b=0
expect 64 "^tq4-read: --adapter needs an address 0..255\$" "$read_exe" -a 256
expect 64 "^tq4-devsim: unknown option '--lnk'; did you mean '--link'\?\$" "$devsim_exe" --lnk x
expect 64 "^tq4-devsim: --address needs a number from 0 to 255\$" "$devsim_exe" --address=256
expect 64 "^tq4-devsim: --link PATH is required\$" "$devsim_exe"
if [ -n "$monitor_exe" ]; then
  expect 64 "did you mean '--adapters'\?" "$monitor_exe" --adapter 5
  expect 64 "did you mean '--csv-dir'\?" "$monitor_exe" --csvdir x
  expect 64 "^tq4-monitor: --adapters needs a value\$" "$monitor_exe" -a
fi

# Against a simulator started with "=" values.
tty=$work/tty
"$devsim_exe" --link="$tty" --address=5 --add-adapter=7,0x2222 --quiet >"$work/sim" 2>&1 &
sim_pid=$!
tq4_wait 10 tq4_has_line '^ready' "$work/sim" || fail "the simulator did not start: $(cat "$work/sim")"
for form in "--port $tty --adapter 5" "--port=$tty --adapter=5" "-p $tty -a 5" "-p$tty -a5" \
  "-a 5 -p $tty --"; do
  # shellcheck disable=SC2086 # the form is split on purpose
  expect 0 ' SN=1234 ' "$read_exe" --config "$work/empty.ini" $form
done
expect 0 ',OK,' "$read_exe" --config="$work/empty.ini" -p "$tty" -b 19200 -a 7 --csv --timeout=2
expect 0 ' SN=2222 ' "$read_exe" --config "$work/empty.ini" -p "$tty" -a 5 -a 7 # the last counts
if [ -n "$monitor_exe" ]; then
  "$monitor_exe" --config="$work/empty.ini" -p "$tty" -b 19200 -a 5,7 --interval=1 >"$work/mon" 2>&1 &
  run_pid=$!
  tq4_wait 30 tq4_has_line 'adapter 7: SN=2222' "$work/mon" || fail "tq4-monitor: $(cat "$work/mon")"
  kill -TERM "$run_pid"
  status=0
  wait "$run_pid" || status=$?
  run_pid=""
  [ "$status" -eq 0 ] || fail "tq4-monitor: status $status after SIGTERM"
fi
[ "$failed" -eq 0 ] || exit 1
echo "check_command_lines: every program keeps the convention"
