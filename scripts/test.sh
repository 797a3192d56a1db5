#!/usr/bin/env bash
# Sets up, builds and runs every test. Tests that need OpenGL run on a virtual X server that this
# script starts when no display is available.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(repo_root)

"$root/scripts/setup.sh"
build_project

trap stop_xvfb EXIT
if [ -z "${DISPLAY:-}" ]; then
  start_xvfb
fi
# Keep the software rasteriser's thread count fixed so timings are comparable across machines,
# and make tests that need OpenGL fail rather than skip when it is missing.
export LP_NUM_THREADS=${LP_NUM_THREADS:-4}
export KORVANE_REQUIRE_GL=1

cd "$root/build"
ctest --output-on-failure -j"$(nproc)" "$@"
