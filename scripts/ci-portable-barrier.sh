#!/usr/bin/env bash
# The unit suite on the worker pool's own barrier (-DKORVANE_PORTABLE_BARRIER=ON), the one a
# system without pthread_barrier_t (macOS) builds with: the program and every unit test binary in
# build-portable-barrier/, then `ctest -L unit`. The phase tests compare the frames built by 1
# and 8 threads, and the barrier's own test runs its rounds, on this barrier. Extra arguments go to
# ctest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(repo_root)
dir=$root/build-portable-barrier

"$root/scripts/setup.sh"
targets=(korvane)
for src in "$root"/tests/unit/test_*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done
# Debug at -O1: quicker to build than the release's link-time optimisation, and the barrier's code
# is the same.
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DKORVANE_PORTABLE_BARRIER=ON -DKORVANE_BUILD_TESTS=ON ${CMAKE_EXTRA_ARGS:-} >/dev/null
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"
# The build must hold the pool's own barrier, not the POSIX one.
if nm -C "$dir/korvane" | grep -q 'pthread_barrier_wait'; then
  echo "FAILED: $dir/korvane waits on pthread_barrier_wait: the portable barrier is not built in" >&2
  exit 1
fi
run_suite "$dir" -L unit "$@"
