#!/usr/bin/env bash
# Sets up, builds and runs every test. Tests that need OpenGL run on a virtual X server that this
# script starts when no display is available.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(repo_root)

"$root/scripts/setup.sh"
build_project

run_suite "$root/build" "$@"
