# shellcheck shell=sh
# What the scripts of tests/cli share; sourced after test_helpers.sh, with
# `say` defined. Gives `fail` (notes a failure, the script goes on; `failed`
# is 1 after it), a work folder `work` removed at exit, and the processes
# `sim_pid` and `run_pid` (a simulator, a program under test) stopped at exit.
failed=0
fail() {
  say "FAILED: $*"
  failed=1
}
work=$(mktemp -d)
# tq4-monitor keeps its totals under XDG_STATE_HOME by default: the test's.
export XDG_STATE_HOME="$work/xdg-state"
sim_pid="" run_pid=""
cleanup() {
  [ -z "$run_pid" ] || kill "$run_pid" 2>/dev/null || true
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
