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

# Headless: show that the program works with a screenshot of its window.
seconds=${KORVANE_DEMO_SECONDS:-20}
shot="$root/run/screenshot.png"
trap stop_xvfb EXIT
start_xvfb
echo "No display found: running Korvane on a virtual X server ($DISPLAY) for ${seconds}s..."
"$root/build/korvane" &
pid=$!
sleep "$seconds"
wid=$(xdotool search --name '^Korvane$' 2>/dev/null | head -n1 || true)
if [ -n "$wid" ]; then
  import -window "$wid" "$shot"
else
  import -window root "$shot"
fi
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
echo "Screenshot of the running program: $shot"
