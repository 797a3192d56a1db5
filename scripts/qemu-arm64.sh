#!/usr/bin/env bash
# Runs an arm64 Linux program under qemu-user on this machine, with the arm64 libraries of its
# multiarch folders. Names the emulator itself, so that no binfmt_misc registration is needed.
set -euo pipefail
export QEMU_LD_PREFIX=/
exec qemu-aarch64-static "$@"
