#!/bin/sh
# The CSV of tq4-read (--csv --calc, --scan --csv, --inventory) and of tq4-monitor's day
# files as a spreadsheet reads them: each file is imported by Gnumeric's
# ssconvert, and the cells' types and values are checked by column name. The
# adapters have the serial numbers 1E05 and 0123 and the status words 0E10 and
# 1E10, which a spreadsheet would read as the numbers 100000, 123, 0 and 1E10
# were they written bare: they must come back as the text written (0x1E05).
# The counters and addresses are numbers, a calculated channel is a number of
# 15 significant digits, and the columns both tools write come in one order.
# Usage: check_csv_in_a_spreadsheet.sh READ=PROGRAM MONITOR=PROGRAM|"" DEVSIM=PROGRAM
set -eu
. "$(dirname "$0")/../test_helpers.sh"
read_exe=${1#*=} monitor_exe=${2#*=} devsim_exe=${3#*=}
say() { echo "check_csv_in_a_spreadsheet: $*"; }
command -v ssconvert >/dev/null 2>&1 || {
  say "SKIPPED: ssconvert is missing (scripts/setup installs gnumeric)"
  exit 77
}
. "$(dirname "$0")/common.sh"
export HOME="$work"  # ssconvert keeps its settings there

tty=$work/tty
"$devsim_exe" --link "$tty" --address 5 --serial 0x1E05 --status 0x0E10 --counter-rate 0 \
  --counters 1000000000,255,65536,0,0,0,0,4294967295 --add-adapter 7,0x0123,0x1E10 --quiet \
  >"$work/sim" 2>&1 &
sim_pid=$!
tq4_wait 10 tq4_has_line '^ready' "$work/sim" || fail "the simulator did not start"
# Expr1 has more digits than the evaluator writes: 1000000000 / 3.
printf '[LINK]\nBaudRate=19200\n[Calculation]\nExpr1=X1 / 3\nExpr2=X2 * 2\n' >"$work/calc.ini"

"$read_exe" --config "$work/calc.ini" -p "$tty" -a 5 --csv --calc >"$work/read.csv" ||
  fail "tq4-read --csv: $(cat "$work/read.csv")"
"$read_exe" --config "$work/calc.ini" -p "$tty" --scan --from 5 --to 7 --csv \
  >"$work/scan.csv" 2>/dev/null || fail "tq4-read --scan --csv: $(cat "$work/scan.csv")"
if [ -n "$monitor_exe" ]; then
  "$monitor_exe" --config "$work/calc.ini" -p "$tty" -a 5,7 --interval 0.2 --csv-dir "$work/day" \
    >"$work/mon" 2>&1 &
  run_pid=$!
  both() { grep -q ',7,OK,' "$work"/day/*.csv && grep -q ',5,OK,' "$work"/day/*.csv; } 2>/dev/null
  tq4_wait 30 both || fail "tq4-monitor wrote no line of 5 and 7: $(cat "$work/mon")"
  kill -TERM "$run_pid"
  wait "$run_pid" || true
  run_pid=""
  cp "$work"/day/*.csv "$work/monitor.csv"
fi

# The cells of FILE.csv as Gnumeric reads them: one line "ROW COL TYPE VALUE"
# per cell (TYPE 60 is text, 40 a number), in FILE.cells.
import() {
  ssconvert -I Gnumeric_stf:stf_csvtab -T Gnumeric_XmlIO:sax "$work/$1.csv" "$work/$1.gnumeric" \
    >"$work/$1.log" 2>&1 || fail "ssconvert cannot read $1.csv: $(cat "$work/$1.log")"
  gzip -dc "$work/$1.gnumeric" | sed -n \
    's|.*<gnm:Cell Row="\([0-9]*\)" Col="\([0-9]*\)" ValueType="\([0-9]*\)"[^>]*>\(.*\)</gnm:Cell>.*|\1 \2 \3 \4|p' \
    >"$work/$1.cells"
}
# expect FILE ROW COLUMN TYPE VALUE: the cell in the column headed COLUMN.
expect() {
  col=$(awk -v name="$3" '$1 == 0 && $4 == name { print $2 }' "$work/$1.cells")
  got=$(awk -v row="$2" -v col="$col" '$1 == row && $2 == col { $1 = $2 = ""; sub(/^  /, ""); print }' \
    "$work/$1.cells")
  [ -n "$col" ] && [ "$got" = "$4 $5" ] || fail "$1.csv row $2, $3: \"$got\", not \"$4 $5\" (type value)"
}
# The row of FILE whose column COLUMN holds VALUE.
row_of() {
  col=$(awk -v name="$2" '$1 == 0 && $4 == name { print $2 }' "$work/$1.cells")
  awk -v col="$col" -v v="$3" '$2 == col && $4 == v { print $1; exit }' "$work/$1.cells"
}

import read
expect read 1 serial 60 0x1E05
expect read 1 status 60 0x0E10
expect read 1 address 40 5
expect read 1 outcome 60 OK
expect read 1 counter1 40 1000000000
expect read 1 counter8 40 4294967295
# 1000000000 / 3 written with 15 digits, 333333333.333333, is the double that
# Gnumeric stores as 333333333.333332999988; with 17 digits it would be
# 333333333.333333313465.
expect read 1 channel1 40 333333333.333332999988
grep -q ',333333333.333333,' "$work/read.csv" || fail "read.csv: channel1 not of 15 digits"
expect read 1 channel2 40 510
grep -q ',0x1E05,' "$work/read.csv" || fail "read.csv does not spell the serial 0x1E05"

import scan
expect scan 1 address 40 5
expect scan 1 serial 60 0x1E05
expect scan 1 status 60 0x0E10
expect scan 2 serial 60 0x0123
expect scan 2 status 60 0x1E10

# The inventory of the roster the readout and the scan noted into.
"$read_exe" --config "$work/calc.ini" --inventory "$work/inventory.csv" ||
  fail "tq4-read --inventory failed"
import inventory
r5=$(row_of inventory address 5) r7=$(row_of inventory address 7)
[ -n "$r5" ] && [ -n "$r7" ] || fail "inventory.csv has no row of 5 or 7"
expect inventory "${r5:-1}" serial 60 0x1E05
expect inventory "${r5:-1}" status 60 0x0E10
expect inventory "${r5:-1}" baud 40 19200
expect inventory "${r7:-1}" serial 60 0x0123
expect inventory "${r7:-1}" status 60 0x1E10
# The readout's reply time is a number of milliseconds.
col=$(awk '$1 == 0 && $4 == "reply_ms" { print $2 }' "$work/inventory.cells")
awk -v r="${r5:-1}" -v c="$col" '$1 == r && $2 == c && $3 == 40 { ok = 1 } END { exit !ok }' \
  "$work/inventory.cells" || fail "inventory.csv: reply_ms of 5 is not a number"

if [ -n "$monitor_exe" ]; then
  import monitor
  r5=$(row_of monitor address 5) r7=$(row_of monitor address 7)
  [ -n "$r5" ] && [ -n "$r7" ] || fail "monitor.csv has no row of 5 or 7"
  expect monitor "${r5:-1}" serial 60 0x1E05
  expect monitor "${r5:-1}" status 60 0x0E10
  expect monitor "${r7:-1}" serial 60 0x0123
  expect monitor "${r7:-1}" status 60 0x1E10
  expect monitor "${r5:-1}" counter8 40 4294967295
  expect monitor "${r5:-1}" channel1 40 333333333.333332999988
  # One order: tq4-read's columns are the monitor's, less port and the totals.
  head -n 1 "$work/monitor.csv" | sed -e 's/,port//' -e 's/,total[1-8]//g' >"$work/shared"
  head -n 1 "$work/read.csv" | cmp -s - "$work/shared" ||
    fail "the columns differ: $(head -n 1 "$work/read.csv") / $(head -n 1 "$work/monitor.csv")"
fi
[ "$failed" -eq 0 ] || exit 1
say "both tools' CSV reads right in a spreadsheet"
