# Shared helpers for the project scripts: building and running a private virtual X server.

repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

# Configures and builds into build/ (Release by default).
build_project() {
  local root; root=$(repo_root)
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" ${CMAKE_EXTRA_ARGS:-} >/dev/null
  cmake --build "$root/build" -j"$(nproc)"
}

# Prints the id of the window titled Korvane once it appears, looking up to TRIES times, INTERVAL
# seconds apart, and giving up early once process PID has ended. Prints nothing if none appears.
wait_for_korvane_window() {
  local pid=$1 tries=$2 interval=$3 wid="" _
  for _ in $(seq 1 "$tries"); do
    wid=$(xdotool search --name '^Korvane$' 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep "$interval"
  done
  printf '%s' "$wid"
}

# Starts Xvfb on the first free display number from 90 up; sets XVFB_PID and DISPLAY.
start_xvfb() {
  local n
  for n in $(seq 90 199); do
    if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      XVFB_PID=$!
      local i
      for i in $(seq 1 100); do
        if [ -e "/tmp/.X11-unix/X${n}" ]; then
          export DISPLAY=":$n"
          return 0
        fi
        if ! kill -0 "$XVFB_PID" 2>/dev/null; then break; fi
        sleep 0.1
      done
      kill "$XVFB_PID" 2>/dev/null || true
    fi
  done
  echo "Could not start a virtual X server (Xvfb)." >&2
  return 1
}

stop_xvfb() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  fi
}
