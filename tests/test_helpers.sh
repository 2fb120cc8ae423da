# shellcheck shell=sh disable=SC2034 # xvfb_pid is the caller's
# Shell pieces the test scripts share; sourced (". tests/test_helpers.sh") by
# sh (dash) or bash scripts.
#
# Waits: a script waits for the event it needs (a line in a file, a window, a
# process ending), never for a fixed time. The deadline only ends a wait that
# went wrong; every deadline goes through tq4_scaled, which multiplies it by
# TQ4_TEST_TIME_SCALE (a positive number, 1 when unset), the factor the C++
# tests read too (tests/TestTime.h).
#
# Display: tq4_start_xvfb starts a virtual X display of the caller's own.

# Prints BASE seconds (a decimal number) times the suite's factor, rounded up
# to whole seconds, at least 1.
tq4_scaled() {
  awk -v base="$1" -v scale="${TQ4_TEST_TIME_SCALE:-1}" 'BEGIN {
    if (scale + 0 <= 0 || scale + 0 >= 1000) scale = 1
    s = base * scale
    n = int(s)
    if (n < s) n++
    if (n < 1) n = 1
    print n
  }'
}

# Runs COMMAND... every tenth of a second until it succeeds or BASE seconds
# (scaled) have passed; returns its last status. It runs in a subshell of its
# own (waits may nest); COMMAND's variables do not come back.
# Usage: tq4_wait BASE COMMAND...
tq4_wait() (
  end=$(($(date +%s) + $(tq4_scaled "$1") + 1)) # whole seconds: at least BASE
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || {
      "$@"
      exit
    }
    sleep 0.1
  done
)

# Succeeds when FILE holds a line matching the basic regular expression RE.
# Usage: tq4_has_line RE FILE
tq4_has_line() { grep -q -- "$1" "$2" 2>/dev/null; }

# Succeeds when process PID has ended.
tq4_gone() { ! kill -0 "$1" 2>/dev/null; }

# Starts Xvfb (no TCP) on a free display number, with the screens given as
# Xvfb's -screen options (one 1024 x 768 x 24 screen when none are), its
# output in DIR/xvfb.log; sets xvfb_pid and exports DISPLAY. Returns 1 with
# the log on standard output when no display came up within 10 s (scaled).
# The caller stops it ("kill $xvfb_pid").
# The server never resets: by default Xvfb starts over each time its last
# client leaves, and a client that connects in that moment is refused ("could
# not connect to display"). Tests poll the display with short-lived clients
# (xdotool, import) while the program under test is still starting, so on a
# busy machine that moment is often hit.
# Usage: tq4_start_xvfb DIR [-screen N WxHxD ...]
tq4_start_xvfb() {
  xvfb_dir=$1
  shift
  [ $# -gt 0 ] || set -- -screen 0 1024x768x24
  rm -f "$xvfb_dir/xvfb.display"
  exec 3>"$xvfb_dir/xvfb.display"
  Xvfb -displayfd 3 -noreset "$@" -nolisten tcp >"$xvfb_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  if ! tq4_wait 10 test -s "$xvfb_dir/xvfb.display"; then
    cat "$xvfb_dir/xvfb.log"
    return 1
  fi
  DISPLAY=":$(cat "$xvfb_dir/xvfb.display")"
  export DISPLAY
  unset WAYLAND_DISPLAY
}

# Succeeds, printing its id, when a visible X window is named (an extended
# regular expression) $1.
tq4_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 | grep .; }

# Succeeds when no visible X window is named $1.
tq4_no_window() { ! xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

# The text of window $1 as OCR reads it into $work/ocr.txt, enlarged for the
# small font; more options for import go after the window ($2...). One
# thread: tesseract's OpenMP threads spin while they wait, which on a busy
# machine makes each reading many times slower.
tq4_ocr() {
  tq4_ocr_window=$1
  shift
  import -window "$tq4_ocr_window" -resize 300% "$@" "$work/ocr.png" 2>/dev/null &&
    OMP_THREAD_LIMIT=1 tesseract "$work/ocr.png" - ${tq4_ocr_psm:-} 2>/dev/null >"$work/ocr.txt"
}
# Succeeds when window $1 shows the text $2, as OCR reads it.
ocr_holds() { ocr "$1" && grep -q -- "$2" "$work/ocr.txt"; }

# Prints a TCP port of the loopback that nothing listens on, taken below the
# kernel's own range for ports it hands out (bind to port 0, a connection's own
# end), so that no server or client of another test running at the same time
# can be given it after it was found free.
tq4_free_port() {
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
  [ "$low" -gt 11000 ] 2>/dev/null || low=61000
  while :; do
    p=$(shuf -i 10000-$((low - 1)) -n 1)
    [ -n "$(ss -Hltn "sport = :$p")" ] || break
  done
  echo "$p"
}

# The frame of a window test (tests/qt, tests/wine) called NAME, whose pictures
# are OUTDIR/PREFIX-*.png. say and skip (exit 77, for ctest's SKIP_RETURN_CODE)
# print "NAME: ..."; the test skips when one of the TOOLs is missing. Sets out
# (OUTDIR made absolute, the last run's pictures removed) and work (a scratch
# folder). On exit, after a failure too, the processes whose ids are held in
# the variables named in tq4_pids (in that order) are stopped, then the
# caller's tq4_on_exit runs if it defined one, then the display goes (see
# tq4_start_xvfb); each is waited for before work is removed.
# Usage: tq4_window_test NAME OUTDIR PREFIX TOOL...
tq4_window_test() {
  tq4_name=$1
  out=$2
  tq4_pictures=$3
  shift 3
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (scripts/setup installs it)"
  done
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  rm -f "$out/$tq4_pictures"-*.png
  work=$(mktemp -d)
  xvfb_pid=""
  trap tq4_window_test_end EXIT
  trap 'exit 1' INT TERM
}
say() { echo "$tq4_name: $*"; }
skip() {
  say "SKIPPED: $*"
  exit 77
}
tq4_window_test_end() {
  for v in ${tq4_pids:-}; do
    eval "p=\${$v:-}"
    [ -z "$p" ] || kill "$p" 2>/dev/null || true
  done
  ! command -v tq4_on_exit >/dev/null 2>&1 || tq4_on_exit
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
# The test's own display (tq4_start_xvfb with these Xvfb options), or a skip
# that says why there is none.
tq4_display() {
  tq4_start_xvfb "$work" "$@" >"$work/xvfb.err" || skip "Xvfb did not start: $(cat "$work/xvfb.err")"
}

# Wine: sets wineserver to Wine's server program, or skips when there is none.
tq4_find_wineserver() {
  wineserver=/usr/lib/wine/wineserver
  [ -x "$wineserver" ] || wineserver=$(command -v wineserver) || skip "wineserver is missing"
}
# Makes $WINEPREFIX a fresh prefix, with Wine's own fonts (fonts-wine: Tahoma,
# the face of Wine's dialogs, with Wine's metrics, instead of whatever face
# Wine would otherwise substitute) when they are installed, and says which;
# returns once its wineserver has saved it and ended.
# Usage: tq4_fresh_wine_prefix WINE_RUN
tq4_fresh_wine_prefix() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
  mkdir -p "$WINEPREFIX"
  "$1" cmd.exe /c exit >/dev/null 2>&1
  if [ -d /usr/share/wine/fonts ]; then
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    say "Wine's fonts (fonts-wine) copied into the prefix"
  else
    say "fonts-wine is not installed: Wine substitutes its fonts"
  fi
  "$wineserver" -w
}
