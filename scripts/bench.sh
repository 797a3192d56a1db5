#!/usr/bin/env bash
# Runs the benchmark suite and writes docs/benchmarks.md and docs/thread-scaling.png. Builds into
# build-bench/ (Release); Google Benchmark's JSON output and each process's peak memory go to
# build-bench/results/. Without DISPLAY the window benchmarks run on a private virtual X server.
#
#   scripts/bench.sh                  full run (about 10 minutes on 15 cores)
#   BENCH_QUICK=1 scripts/bench.sh    fewer, shorter repetitions, for trying it out
#   scripts/bench.sh barrier          the barriers' part alone (about a minute)
#
# The barriers' part sets the pool's two waits per phase on its own barrier (a build with
# -DKORVANE_PORTABLE_BARRIER=ON, in build-bench-portable/) beside the POSIX one, at 4 threads.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(repo_root)
build="$root/build-bench"
results="$build/results"
# Fixed raster thread count, so that figures compare between machines.
export LP_NUM_THREADS=${LP_NUM_THREADS:-4}
if [ -n "${BENCH_QUICK:-}" ]; then
  reps=2 cpu_time=0.05 noop_time=0.02 llvmpipe_time=0.2 noop_frames=2 llvmpipe_frames=2
else
  # The no-op driver keeps memory for every draw, so its submissions and frames run briefly.
  # Under llvmpipe a submission at 0 s takes a quarter of a second: 2 s hold several pairs.
  reps=5 cpu_time=0.3 noop_time=0.1 llvmpipe_time=2 noop_frames=3 llvmpipe_frames=5
fi

# Runs korvane_bench with the given arguments, its JSON to results/NAME.json and its peak
# resident memory (kB) to results/NAME.rss.
run() {
  local name=$1
  shift
  echo "== $name"
  /usr/bin/time -f "%M" -o "$results/$name.rss" "$build/korvane_bench" \
    --benchmark_report_aggregates_only=true --benchmark_out_format=json \
    --benchmark_out="$results/$name.json" "$@" >/dev/null
}

# The window benchmarks, on the program's default pool of 4 threads. The no-op driver keeps
# memory for every draw, so there whole frames run in a process of their own. Under llvmpipe
# whole frames start at 5 s: a frame at 0 s is seconds of filling on both sides.
window_part() {
  local gl=(--gl --threads=4)
  local submit=(--benchmark_repetitions="$reps" --benchmark_filter='Submit|Generate|Startup')
  GALLIUM_NOOP=1 run gl_noop "${gl[@]}" "${submit[@]}" --benchmark_min_time="$noop_time"
  GALLIUM_NOOP=1 run frames_noop "${gl[@]}" --benchmark_repetitions="$noop_frames" \
    --benchmark_filter=WholeFrame
  run gl_llvmpipe "${gl[@]}" "${submit[@]}" --benchmark_min_time="$llvmpipe_time"
  run frames_llvmpipe "${gl[@]}" --benchmark_repetitions="$llvmpipe_frames" \
    --benchmark_filter='WholeFrame/(5|15|60)'
}

# The empty phase at 4 threads on each barrier, processes of the two builds alternating.
barrier_rounds=3
barrier_part() {
  local round kind binary
  rm -rf "$barrier_results" && mkdir -p "$barrier_results"
  for round in $(seq 1 "$barrier_rounds"); do
    for kind in posix portable; do
      binary=$build/korvane_bench
      if [ "$kind" = portable ]; then binary=$build-portable/korvane_bench; fi
      echo "== barrier_${kind}_$round"
      "$binary" --threads=4 --benchmark_filter='^EmptyPhase/' --benchmark_repetitions="$reps" \
        --benchmark_min_time="$cpu_time" --benchmark_report_aggregates_only=true \
        --benchmark_out_format=json --benchmark_out="$barrier_results/${kind}_$round.json" >/dev/null
    done
  done
  python3 "$root/bench/report.py" --barrier "$barrier_results" "$root/docs"
}

started=$SECONDS
barrier_results=$build/results-barrier
"$root/scripts/setup.sh" dev
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target korvane_bench
cmake -S "$root" -B "$build-portable" -DCMAKE_BUILD_TYPE=Release -DKORVANE_PORTABLE_BARRIER=ON \
  -DKORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build-portable" -j4 --target korvane_bench
if [ "${1:-}" = barrier ]; then
  barrier_part
  echo "Wrote the barriers' figures into $root/docs/benchmarks.md"
  exit 0
fi
rm -rf "$results" && mkdir -p "$results"
printf 'Run of %s at commit `%s`: %s, %s cores, %s memory; libgl1-mesa-dri %s, LP_NUM_THREADS=%s; %s; Google Benchmark %s; kernel %s.\n' \
  "$(date -u +%F)" "$(git -C "$root" rev-parse --short HEAD)" "$(lscpu | sed -n 's/^Model name: *//p')" \
  "$(nproc)" "$(free -g | awk '/^Mem:/ {print $2 " GiB"}')" "$(dpkg-query -W -f='${Version}' libgl1-mesa-dri)" \
  "$LP_NUM_THREADS" "$(c++ --version | head -n1)" "$(dpkg-query -W -f='${Version}' libbenchmark-dev)" \
  "$(uname -r)" >"$results/machine.txt"

# The CPU phases, one process per pool size: the pool is made once per process.
for n in $(printf '%s\n' 1 2 4 8 "$(nproc)" | sort -n | uniq); do
  run "cpu_$n" --threads="$n" --benchmark_repetitions="$reps" --benchmark_min_time="$cpu_time"
done
use_display
window_part
stop_xvfb

barrier_part
# The report needs Python's standard library only.
python3 "$root/bench/report.py" "$results" "$root/docs" $((SECONDS - started))
echo "Wrote $root/docs/benchmarks.md and $root/docs/thread-scaling.png"
