#!/bin/sh
# tq4-read --rates against the simulator: counters that wrap past 2^32 after
# 2 s and are reset to 0 every 4 s, read every 0.5 s. Each rate is the
# counter's counts (across 2^32 on a wrap) over the time between the two
# readouts' time stamps; a reset and the first readout have none, nor has a
# readout after a failed one; a rate is never negative. The counters of the
# simulator grow by 1000 x k a second in whole seconds, so counter k's rate is
# k times counter 1's.
# Usage: check_rates.sh READ=PROGRAM DEVSIM=PROGRAM
set -eu
. "$(dirname "$0")/../test_helpers.sh"
read_exe=${1#*=} devsim_exe=${2#*=}
say() { echo "check_rates: $*"; }
. "$(dirname "$0")/common.sh"

start_sim() {
  "$devsim_exe" --link "$work/tty" --quiet "$@" >"$work/sim" 2>&1 &
  sim_pid=$!
  tq4_wait 10 tq4_has_line '^ready' "$work/sim" || fail "the simulator did not start"
}
stop_sim() {
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
}

start_sim --counter-rate 1000 --wrap-in 2 --reset-every 4
"$read_exe" -p "$work/tty" --csv --rates --count 11 --interval 0.5 >"$work/rates.csv" ||
  fail "tq4-read --csv --rates: $(cat "$work/rates.csv")"
stop_sim
head -n 1 "$work/rates.csv" | grep -q ',counter8,rate1,rate2,rate3,rate4,rate5,rate6,rate7,rate8,status,io_time$' ||
  fail "the header: $(head -n 1 "$work/rates.csv")"
# One line per finding; the counts of wraps and resets seen at the end.
awk -F, '
  function secs(t) { # hh:mm:ss.mmm of an ISO 8601 time, in seconds
    split(substr(t, 12, 12), p, ":"); return p[1] * 3600 + p[2] * 60 + p[3]
  }
  NR == 1 { next }
  $3 != "OK" { print "not answered: " $0; next }
  NR == 2 {
    for (k = 13; k <= 20; ++k) if ($k != "") print "a rate on the first readout: " $0
  }
  NR > 2 {
    dt = secs($1) - secs(prev[1])
    for (k = 1; k <= 8; ++k) {
      now = $(k + 4); before = prev[k + 4]; rate = $(k + 12)
      if (rate ~ /^-/) print "a negative rate: " $0
      if (now < before && before < 2147483648) {  # the simulator reset it
        if (rate != "") print "a rate on a reset: " $0
        if (k == 1) ++resets
        continue
      }
      d = now >= before ? now - before : now + 4294967296 - before
      if (now < before && k == 1) ++wraps
      if (rate == "") { print "no rate: " $0; continue }
      if (d != k * (prev[5] <= $5 ? $5 - prev[5] : $5 + 4294967296 - prev[5]))
        print "counter " k " did not grow k times counter 1: " $0
      # The time stamps have milliseconds; the rate is timed on a steady clock.
      if (rate * dt < d - rate * 0.05 - 1 || rate * dt > d + rate * 0.05 + 1)
        print "rate" k " " rate " is not " d " counts over " dt " s: " $0
    }
  }
  { for (k = 1; k <= NF; ++k) prev[k] = $k }
  END { printf "wraps %d resets %d\n", wraps, resets }
' "$work/rates.csv" >"$work/findings"
tail -n 1 "$work/findings" | grep -q '^wraps [1-9][0-9]* resets [1-9]' ||
  fail "no wrap and reset seen: $(tail -n 1 "$work/findings"); $(cat "$work/rates.csv")"
if [ "$(wc -l <"$work/findings")" -ne 1 ]; then
  fail "$(sed '$d' "$work/findings")"
fi

# Every second request unanswered: no answered readout follows an answered one,
# so no rate at all, and the failed ones have empty fields, never 0.
start_sim --counter-rate 1000 --answer-every 2
"$read_exe" -p "$work/tty" --csv --rates --count 5 --interval 0 --timeout 0.3 \
  >"$work/gaps.csv" 2>/dev/null && fail "tq4-read with timeouts exited 0"
grep -c ',OK,' "$work/gaps.csv" | grep -qx 2 || fail "not 2 answered readouts: $(cat "$work/gaps.csv")"
awk -F, 'NR > 1 { for (k = 13; k <= 20; ++k) if ($k != "") print }' "$work/gaps.csv" | grep -q . &&
  fail "a rate next to a failed readout: $(cat "$work/gaps.csv")"
# Without --csv: a "Rates:" line after each report, "-" on the first.
"$read_exe" -p "$work/tty" --rates --count 3 --interval 0.5 --timeout 0.3 >"$work/report" \
  2>/dev/null || true
stop_sim
grep '^Rates:' "$work/report" >"$work/lines" || true
[ "$(wc -l <"$work/lines")" -eq 3 ] || fail "not 3 Rates: lines: $(cat "$work/report")"
grep -qx 'Rates: - - - - - - - - /s' "$work/lines" || fail "no empty Rates: line: $(cat "$work/lines")"

start_sim --counter-rate 1000
"$read_exe" -p "$work/tty" --rates --count 3 --interval 1 >"$work/report" ||
  fail "tq4-read --rates: $(cat "$work/report")"
stop_sim
grep '^Rates:' "$work/report" | head -n 1 | grep -qx 'Rates: - - - - - - - - /s' ||
  fail "the first report's rates: $(cat "$work/report")"
grep '^Rates:' "$work/report" | sed -n 3p |
  grep -Eqx 'Rates:( [0-9]+\.[0-9]{3}){8} /s' || fail "the third report's rates: $(cat "$work/report")"
[ "$failed" -eq 0 ] && say "passed"
exit "$failed"
