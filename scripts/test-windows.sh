#!/usr/bin/env bash
# Builds the Windows program and its unit tests (scripts/build-windows.sh --tests) and runs them
# under Wine on a virtual X server: the portable unit tests through CTest's cross-compiling
# emulator (scripts/wine.sh), and the Windows end-to-end scenarios on korvane.exe. Every run
# starts from a fresh Wine prefix in build-windows/. Extra arguments go to ctest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(repo_root)

# The native test tools (Xvfb, the end-to-end suite's Python modules) and Wine.
"$root/scripts/setup.sh"
install_missing "running the Windows tests" wine wine64
bash "$root/scripts/build-windows.sh" --tests

# The unit tests' Wine prefix and the end-to-end scenarios' (tests/e2e/windows/CMakeLists.txt).
export KORVANE_WINEPREFIX=$root/build-windows/wine
for prefix in "$KORVANE_WINEPREFIX" "$root/build-windows/build/wine-e2e"; do
  if [ -d "$prefix" ]; then
    # The Wine server of the previous run's prefix, if it still lingers, goes with its prefix.
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    rm -rf "$prefix" "$prefix.lock"
  fi
done

run_suite "$root/build-windows/build" "$@"
