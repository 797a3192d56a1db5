#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own Wine prefix: KORVANE_WINEPREFIX, or
# build-windows/wine. The prefix is made on first use, once even when many tests start together
# (a lock), and then shared. No installer dialog is let to block a run, and Wine's own
# diagnostics stay off, so what the program writes is all there is to read.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${KORVANE_WINEPREFIX:-$root/build-windows/wine}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$WINEPREFIX/.korvane-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec {lock}>"$WINEPREFIX.lock"
  flock "$lock"
  if [ ! -f "$WINEPREFIX/.korvane-ready" ]; then
    # No display is needed to make the prefix; without one no window can ever wait for a click.
    env -u DISPLAY wineboot --init >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.korvane-ready"
  fi
  exec {lock}>&-
fi
exec wine "$@"
