#!/usr/bin/env bash
# The README's example blocks, run as written and in the order written: each
# block that starts by building its programs ("cmake --preset dev && cmake
# --build --preset dev --target ...") is run line by line by one bash, as a
# user pastes it into a terminal, with these changes only:
#  - the build line is left out (the programs are built), and build/dev/ is
#    the build folder under test;
#  - /tmp/ is a folder of the test's own, the metrics port 10474 and the MQTT
#    port 1883 are free ports (mosquitto and mosquitto_sub are told so), and
#    mosquitto_sub gives up after a minute;
#  - after a line that starts a program in the background, the test waits, as
#    the user does, until it is ready: the simulator's "ready" line, the
#    broker's port, the monitor's first readouts.
# Every command that fails (non-zero status) fails the test, with its output.
# Blocks go on from where the one before left things: a simulator the one
# before left running, or an adapter it moved, shows here.
# Usage: check_readme_examples.sh README BUILD_DIR
set -u
# "&" in a replacement is the text replaced (bash 5.2); here it is only "&".
shopt -u patsub_replacement 2>/dev/null || true
. "$(dirname "$0")/../test_helpers.sh"
readme=$1 build=$(realpath "$2")
say() { echo "check_readme_examples: $*"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v mosquitto >/dev/null && command -v mosquitto_sub >/dev/null && command -v curl >/dev/null || {
  say "SKIPPED: mosquitto, mosquitto_sub or curl is missing (scripts/setup installs them)"
  exit 77
}

free_port() { tq4_free_port; }
http=$(free_port)
mqtt=$(free_port)
[ "$mqtt" != "$http" ] || mqtt=$((http + 1))

# The blocks, one file each, continuation lines joined.
awk -v dir="$work" '
  /^```/ { if (inblock) { inblock = 0; close(file) } else { inblock = 1; n++; keep = 0; first = 1 }; next }
  inblock && first { first = 0; if ($0 ~ /^cmake --preset dev && cmake --build --preset dev --target /) { keep = 1; file = sprintf("%s/block%02d", dir, n) }; next }
  inblock && keep { line = line $0; if (line ~ /\\$/) { sub(/\\$/, "", line); next }; print line > file; line = "" }
' "$readme"
ls "$work"/block* >/dev/null 2>&1 || { say "FAILED: no example block in $readme"; exit 1; }

# One script of all blocks, as a user would type them into one shell.
script=$work/examples.sh
{
  echo 'failed=0'
  echo "trap 'st=\$?; echo \"README-EXAMPLE-FAILED (status \$st): \$BASH_COMMAND\"; failed=1' ERR"
  echo "cd '$work/run'"
  for block in "$work"/block*; do
    echo "echo '--- block $(basename "$block")'"
    while IFS= read -r line; do
      # /tmp/ first: the build folder under test may itself lie in /tmp.
      line=${line//\/tmp\//$work/}
      line=${line//build\/dev\//$build/}
      line=${line//localhost:10474/127.0.0.1:$http}
      line=${line//127.0.0.1:10474/127.0.0.1:$http}
      line=${line//mqtt:\/\/localhost\//mqtt:\/\/127.0.0.1:$mqtt\/}
      line=${line/#mosquitto /mosquitto -p $mqtt }
      # A subscriber that would wait for ever fails instead.
      line=${line/#mosquitto_sub /mosquitto_sub -p $mqtt -W $(tq4_scaled 60) }
      printf 'echo %q\n' "\$ $line"
      printf '%s\n' "$line"
      # A program started in the background: wait until it is ready.
      if [[ $line =~ \&[[:space:]]*(#.*)?$ ]]; then
        case $line in
        *tq4-devsim*) echo "tq4_wait 10 grep -q '^ready' '$work/log' || echo 'README-EXAMPLE-FAILED: no simulator'" ;;
        mosquitto*) echo "tq4_wait 10 sh -c '[ -n \"\$(ss -Hltn \"sport = :$mqtt\")\" ]' || echo 'README-EXAMPLE-FAILED: no broker'" ;;
        *tq4-monitor*) echo "tq4_wait 30 grep -q 'adapter 7: SN=2222' '$work/log' || echo 'README-EXAMPLE-FAILED: the monitor reads nothing'" ;;
        esac
      fi
      # A job that was stopped: ended and gone from the list of jobs, as the
      # shell of a terminal has it by the next prompt. Its exit status counts;
      # 127 only says the shell had already reaped it and let it go (a program
      # that ends at once on SIGTERM, on a busy machine).
      if [[ $line =~ ^kill\ (%[0-9 %]*) ]]; then
        echo "wait ${BASH_REMATCH[1]} 2>/dev/null || { st=\$?; [ \$st = 127 ] ||" \
          "echo \"README-EXAMPLE-FAILED (status \$st): wait ${BASH_REMATCH[1]}\"; }; jobs >/dev/null"
      fi
    done <"$block"
  done
  echo 'trap - ERR; kill $(jobs -p) 2>/dev/null; wait'
  echo 'exit $failed'
}>"$script"
mkdir "$work/run"
status=0
# test_helpers.sh gives tq4_wait; the log is the terminal the user would see.
bash -c ". '$(dirname "$0")/../test_helpers.sh'; . '$script'" >"$work/log" 2>&1 </dev/null || status=$?
if [ "$status" -ne 0 ] || grep -q 'README-EXAMPLE-FAILED' "$work/log"; then
  cat "$work/log"
  say "FAILED: an example of $readme failed (see README-EXAMPLE-FAILED above)"
  exit 1
fi
say "every example block of $readme runs as written"
