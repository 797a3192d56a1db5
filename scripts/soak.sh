#!/usr/bin/env bash
# Soak test: runs Korvane on a virtual X server of its own for a set time and watches its memory,
# its progress and "error.log". Fails when its memory grows beyond a small tolerance after the
# warm-up, when an "OpenGL Error" line appears, when the program stops early or stops
# making progress, or when it does not end with status 0 on a close request at the end.
#
# Usage: scripts/soak.sh [seconds]   (default 600)
# Memory is sampled from /proc/PID/status: VmRSS (all resident memory) and RssAnon, its anonymous
# part (heap and other private memory). The growth check uses RssAnon: VmRSS also counts pages of
# the mapped libraries (the driver's compiler alone is tens of MB), which the kernel may drop and
# read back under memory pressure, so VmRSS moves by tens of MB without the program allocating.
# The driver's frame counter (Mesa's GALLIUM_HUD, dumped to a file) gives the frames drawn.
# Settings (environment): SOAK_WARMUP seconds before the memory baseline is taken (60, or 30 for
# runs shorter than 5 minutes); SOAK_INTERVAL seconds between samples (5); SOAK_TOLERANCE_KB
# growth allowed over the baseline (2048); KORVANE_BINARY (default build/korvane, built if
# missing); SOAK_KEEP folder to keep the samples and the program's files in.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(repo_root)

duration=${1:-600}
if [ "$duration" -ge 300 ]; then warmup=${SOAK_WARMUP:-60}; else warmup=${SOAK_WARMUP:-30}; fi
interval=${SOAK_INTERVAL:-5}
tolerance_kb=${SOAK_TOLERANCE_KB:-2048}
binary=${KORVANE_BINARY:-$root/build/korvane}
fps_limit=30
if [ "$warmup" -ge "$duration" ]; then
  echo "soak: the run ($duration s) must be longer than the warm-up ($warmup s)" >&2
  exit 2
fi

if [ ! -x "$binary" ]; then
  "$root/scripts/setup.sh"
  build_project
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-soak-XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  stop_xvfb
  if [ -n "${SOAK_KEEP:-}" ]; then
    mkdir -p "$SOAK_KEEP" && cp -r "$work"/. "$SOAK_KEEP"/
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A low frame-rate cap keeps the run cheap; the rest are the defaults.
printf 'fps_limit %d\n' "$fps_limit" >"$work/config.txt"

start_xvfb
export LP_NUM_THREADS=${LP_NUM_THREADS:-2}
echo "soak: ${duration}s on $DISPLAY at fps_limit $fps_limit; warm-up ${warmup}s, sample every ${interval}s, tolerance ${tolerance_kb} kB"

# The driver writes the frame rate it measures to $work/hud/fps, one value per sample interval.
mkdir -p "$work/hud"
(cd "$work" && GALLIUM_HUD=fps GALLIUM_HUD_DUMP_DIR="$work/hud" GALLIUM_HUD_PERIOD="$interval" \
  exec "$binary" </dev/null >"$work/stdio.log" 2>&1) &
pid=$!

# Shrink the window the moment it appears, before the first frame: the camera starts inside every
# cluster, and full-size frames would take seconds each.
wid=$(wait_for_korvane_window "$pid" 600 0.1)
if [ -z "$wid" ]; then
  echo "soak: FAIL: no window appeared" >&2
  cat "$work/error.log" >&2 2>/dev/null || true
  exit 1
fi
xdotool windowsize "$wid" 200 150

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null; }
anon_kb() { awk '/^RssAnon:/ { print $2 }' "/proc/$pid/status" 2>/dev/null; }
# User plus system CPU time of the whole process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null; }
gl_errors() { grep -c 'OpenGL Error' "$work/error.log" 2>/dev/null || true; }

samples="$work/samples.txt"
echo "# seconds rss_kb anon_kb cpu_ticks opengl_errors" >"$samples"
failure=
start=$(date +%s)
last_cpu=0
baseline=
rss_first=
rss_warm=
rss_max=0
anon_first=
anon_max=0
count=0
while :; do
  now=$(( $(date +%s) - start ))
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" && status=0 || status=$?
    failure="the program stopped after ${now}s (status $status)"
    pid=
    break
  fi
  rss=$(rss_kb)
  anon=$(anon_kb)
  cpu=$(cpu_ticks)
  errors=$(gl_errors)
  if [ -z "$rss" ] || [ -z "$anon" ] || [ -z "$cpu" ]; then
    failure="the program vanished after ${now}s"
    break
  fi
  echo "$now $rss $anon $cpu $errors" >>"$samples"
  count=$((count + 1))
  [ -n "$rss_first" ] || rss_first=$rss
  [ -n "$anon_first" ] || anon_first=$anon
  [ "$rss" -gt "$rss_max" ] && rss_max=$rss
  [ "$anon" -gt "$anon_max" ] && anon_max=$anon
  if [ "$errors" -gt 0 ]; then
    failure="\"OpenGL Error\" in error.log after ${now}s"
    break
  fi
  # A stuck frame loop (for instance threads that never leave the phase barrier) uses no CPU.
  if [ "$count" -gt 1 ] && [ "$cpu" -le "$last_cpu" ]; then
    failure="no progress: no CPU time used between ${now}s and the sample before"
    break
  fi
  last_cpu=$cpu
  if [ -z "$baseline" ] && [ "$now" -ge "$warmup" ]; then
    baseline=$anon
    rss_warm=$rss
  elif [ -n "$baseline" ] && [ "$anon" -gt $((baseline + tolerance_kb)) ]; then
    failure="anonymous resident memory grew from ${baseline} kB (at ${warmup}s) to ${anon} kB (at ${now}s)"
    break
  fi
  [ "$now" -ge "$duration" ] && break
  sleep "$interval"
done

exit_status=
if [ -z "$failure" ]; then
  # The close button of a window manager: WM_DELETE_WINDOW, which must end the program cleanly.
  /usr/bin/python3 - "$wid" <<'EOF'
import sys
from Xlib import X, display
from Xlib.protocol import event
d = display.Display()
w = d.create_resource_object("window", int(sys.argv[1]))
protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
w.send_event(event.ClientMessage(window=w, client_type=protocols,
                                 data=(32, [delete, X.CurrentTime, 0, 0, 0])), event_mask=X.NoEventMask)
d.sync()
EOF
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    failure="still running 30s after the close request"
  else
    wait "$pid" && exit_status=0 || exit_status=$?
    pid=
    [ "$exit_status" -eq 0 ] || failure="exit status $exit_status after the close request"
  fi
fi

last=$(tail -n1 "$samples")
elapsed=$(echo "$last" | awk '{ print $1 }')
rss_final=$(echo "$last" | awk '{ print $2 }')
anon_final=$(echo "$last" | awk '{ print $3 }')
cpu_final=$(echo "$last" | awk '{ print $4 }')
clk=$(getconf CLK_TCK)
log_lines=$(wc -l <"$work/error.log" 2>/dev/null || echo 0)
frames=n/a
fps_end=n/a
if [ -s "$work/hud/fps" ]; then
  frames=$(awk -v p="$interval" '{ n += $1 * p } END { printf "%.0f", n }' "$work/hud/fps")
  fps_end=$(tail -n1 "$work/hud/fps" | awk '{ printf "%.1f", $1 }')
fi
echo
echo "Soak figures (resident memory in kB)"
printf '  %-30s %s\n' \
  "run time (s)" "$elapsed" \
  "samples" "$count" \
  "RSS at start" "$rss_first" \
  "RSS after warm-up (${warmup}s)" "${rss_warm:-n/a}" \
  "RSS final" "$rss_final" \
  "RSS max" "$rss_max" \
  "RssAnon at start" "$anon_first" \
  "RssAnon after warm-up" "${baseline:-n/a}" \
  "RssAnon final" "$anon_final" \
  "RssAnon max" "$anon_max" \
  "RssAnon growth after warm-up" "$([ -n "$baseline" ] && echo $((anon_final - baseline)) || echo n/a)" \
  "tolerance (RssAnon)" "$tolerance_kb" \
  "frames drawn (driver count)" "$frames" \
  "frame rate at the end" "$fps_end" \
  "CPU time (s)" "$(awk -v t="$cpu_final" -v c="$clk" 'BEGIN { printf "%.1f", t / c }')" \
  "OpenGL Error lines" "$(gl_errors)" \
  "error.log lines" "$log_lines" \
  "exit status" "${exit_status:-n/a}"
if [ "$log_lines" -gt 0 ]; then
  echo "error.log:"
  sed 's/^/  /' "$work/error.log"
fi
if [ -n "$failure" ]; then
  echo "soak: FAIL: $failure" >&2
  exit 1
fi
echo "soak: PASS"
