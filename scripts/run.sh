#!/usr/bin/env bash
# Sets up, builds and runs Korvane. Its files ("config.txt", "help.txt", "error.log") live in
# the working directory run/. Without a display it runs on a virtual X server for a while and
# saves a screenshot instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(repo_root)

"$root/scripts/setup.sh"
build_project

mkdir -p "$root/run"
cd "$root/run"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/korvane"
fi

# Headless: show that the program works with a screenshot of its window. The first frames are
# slow on a software rasteriser, so keep waiting (up to a limit) until the window shows a picture.
seconds=${KORVANE_DEMO_SECONDS:-20}
limit=${KORVANE_DEMO_LIMIT:-180}
shot="$root/run/screenshot.png"
trap stop_xvfb EXIT
start_xvfb
echo "No display found: running Korvane on a virtual X server ($DISPLAY) for ${seconds}s or more..."
"$root/build/korvane" &
pid=$!
start=$SECONDS
while kill -0 "$pid" 2>/dev/null; do
  sleep 2
  elapsed=$((SECONDS - start))
  [ "$elapsed" -lt "$seconds" ] && continue
  wid=$(xdotool search --name '^Korvane$' 2>/dev/null | head -n1 || true)
  [ -n "$wid" ] || continue
  import -window "$wid" "$shot" 2>/dev/null || continue
  # A picture has arrived once any pixel is not black.
  if [ "$(convert "$shot" -format '%[fx:maxima]' info: 2>/dev/null)" != "0" ] || [ "$elapsed" -ge "$limit" ]; then
    break
  fi
done
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid" || true
  echo "Korvane stopped early; see $root/run/error.log" >&2
  exit 1
fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
echo "Screenshot of the running program: $shot"
