#!/bin/sh
# tq4_cfg.exe under Wine on a virtual display against the worked example's
# simulated adapter (see with_devsim.sh, which sets TQ4_WINE_COM): started in
# a folder without a settings file it writes the default one; the test driver
# then runs the COM port dialog, a readout, the address dialog and Find
# adapters (choosing the adapter at 5 saves it as the adapter address), and
# saves pictures, which end up as PNG files in OUTDIR.
# Usage: tq4_cfg_check.sh WINE_RUN TQ4_CFG_EXE CFG_DRIVER_EXE OUTDIR
set -eu
wine_run=$1 exe=$2 driver=$3 out=$4
# Runs on the caller's display (with_display.sh gives the test one).
if [ -z "${DISPLAY:-}" ]; then
  echo "tq4_cfg_check: SKIPPED: no DISPLAY (run it through with_display.sh)"
  exit 77
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/tq4_cfg.exe"

# Both programs on one virtual display; the window is started first, the
# driver waits for it.
cat >"$work/run.sh" <<RUN
#!/bin/sh
"$wine_run" "$work/tq4_cfg.exe" &
prog=\$!
status=0
"$wine_run" "$driver" "Z:$out" "$TQ4_WINE_COM" || status=\$?
# The driver ends the program with File > Exit; a program still running
# after a failure is stopped.
. "$(cd "$(dirname "$0")/.." && pwd)/test_helpers.sh"
tq4_wait 10 tq4_gone \$prog || true
kill \$prog 2>/dev/null || true
wait \$prog 2>/dev/null || true
exit \$status
RUN
status=0
sh "$work/run.sh" || status=$?

if [ ! -f "$work/tq4_cfg.ini" ]; then
  echo "tq4_cfg_check: FAILED: no settings file was written beside the program" >&2
  exit 1
fi
grep -q "^ComPort=$TQ4_WINE_COM" "$work/tq4_cfg.ini" ||
  { echo "tq4_cfg_check: FAILED: the settings file does not hold ComPort=$TQ4_WINE_COM" >&2; cat "$work/tq4_cfg.ini" >&2; exit 1; }
grep -q '^LogFile=e:\\tq9_Data.log' "$work/tq4_cfg.ini" ||
  { echo "tq4_cfg_check: FAILED: the settings file lacks the default log file" >&2; exit 1; }
# The default file sends to 0xFF; the adapter chosen in Find adapters is 5.
grep -q '^AdapterAddr=0x05' "$work/tq4_cfg.ini" ||
  { echo "tq4_cfg_check: FAILED: the adapter chosen in Find adapters is not AdapterAddr" >&2; cat "$work/tq4_cfg.ini" >&2; exit 1; }
for bmp in "$out"/*.bmp; do
  [ -f "$bmp" ] || continue
  if command -v convert >/dev/null 2>&1 && convert "$bmp" "${bmp%.bmp}.png" 2>/dev/null; then
    rm -f "$bmp"
  fi
done
echo "tq4_cfg_check: pictures in $out"
echo "tq4_cfg_check: Wine cannot show: a per-monitor dpi change while the program runs (this run is"
echo "  at 96 dpi; wine.Tq4CfgKeyboardAndDpi starts it at 120 and 144), the Windows fonts MS Sans"
echo "  Serif and Courier New (Wine substitutes its own), the title bar (no window manager)"
exit $status
