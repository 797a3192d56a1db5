#!/usr/bin/env bash
# Builds the ARM64 program, its package and its unit tests (scripts/build-arm64.sh --tests) and runs
# them under qemu-user on a virtual X server: the unit tests through CTest's cross-compiling
# emulator (scripts/qemu-arm64.sh), each test binary in one process; a short end-to-end smoke of
# the program (tests/e2e/arm64/); and the packaging checks on the arm64 package. Extra arguments
# go to ctest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(repo_root)

# The native test tools: Xvfb, the end-to-end suite's Python modules, the packaging tools.
"$root/scripts/setup.sh"
bash "$root/scripts/build-arm64.sh" --tests

run_suite "$root/build-arm64" "$@"
