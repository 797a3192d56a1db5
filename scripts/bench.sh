#!/usr/bin/env bash
# Runs the benchmark suite and writes docs/benchmarks.md (results table) and
# docs/thread-scaling.png (draw and tick phase speed-up by pool size), with the machine they
# were measured on, and the targets table into the README's performance section. Builds into
# build-bench/ (Release); raw results go to build-bench/results/.
# Takes about 45 minutes. Without a display it starts a virtual X server.
#
# Memory: Mesa's no-op driver (GALLIUM_NOOP, Mesa 22.3) never releases the buffers that hold the
# uniforms of a draw, a few hundred bytes per draw call, so the whole-frame runs under it grow by
# gigabytes a minute (their peak is in the table). Both the real program and its bare replay
# carry that growth to the same point at the same frame; on a machine with much less memory than
# they reach, the kernel's reclaiming shows in both, and the out-of-memory killer may end a run.
#
#   scripts/bench.sh            full run
#   BENCH_QUICK=1 scripts/bench.sh   shorter repetitions (figures noisier), for trying it out
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(repo_root)

"$root/scripts/setup.sh" dev

build="$root/build-bench"
results="$build/results"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvane korvane_bench bare_frames heap_prefault
rm -rf "$results"
mkdir -p "$results"

# Debian's own interpreter: the report scripts use its standard library only.
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3

trap stop_xvfb EXIT
if [ -z "${DISPLAY:-}" ]; then
  start_xvfb
fi
# Fixed raster thread count so figures compare between machines.
export LP_NUM_THREADS=${LP_NUM_THREADS:-4}

if [ -n "${BENCH_QUICK:-}" ]; then
  reps=(--benchmark_repetitions=2 --benchmark_min_time=0.05)
  gl_reps=(--benchmark_repetitions=2 --benchmark_min_time=0.05)
  gl_llvmpipe_reps=("${gl_reps[@]}")
  whole_frame_reps_llvmpipe=1
  whole_frame_reps_noop=2
else
  reps=(--benchmark_repetitions=5 --benchmark_min_time=0.3)
  # The driver's timings vary more from run to run: more repetitions for a stable median.
  gl_reps=(--benchmark_repetitions=9 --benchmark_min_time=0.5)
  # Under llvmpipe a submission at scene time 0 takes about a quarter of a second, a pair with
  # its floor and the draw phase before each about half a second: 0.5 s would leave one or two
  # pairs per repetition, and their ratio swings by a tenth from repetition to repetition.
  gl_llvmpipe_reps=(--benchmark_repetitions=9 --benchmark_min_time=3)
  whole_frame_reps_llvmpipe=3
  whole_frame_reps_noop=9
fi
common=(--benchmark_report_aggregates_only=true --benchmark_out_format=json)
bench_args=("${reps[@]}" "${common[@]}")
gl_args=("${gl_reps[@]}" "${common[@]}")
gl_llvmpipe_args=("${gl_llvmpipe_reps[@]}" "${common[@]}")

# Other work on the machine shows in every figure: its load is recorded with the results.
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)

# ---- CPU phases: one process per pool size (the pool is made once per process) -------------------
# Three rounds over the pool sizes, minutes apart; the report takes, for each benchmark, the
# round that took less time (other work on the machine only ever slows one down). Right before
# each, a probe of how quickly each CPU loads from a block of the world's size: on a shared host
# the last-level cache the phases stream through is shared with other tenants' work.
cores=$(nproc)
pools=$(printf '%s\n' 1 2 4 8 "$cores" | sort -n | uniq)
for round in 1 2 3; do
  for n in $pools; do
    echo "== CPU phases, $n threads, round $round"
    "$build/korvane_bench" --cache-probe --benchmark_out_format=json \
      --benchmark_out="$results/cache_${n}_$round.json" >/dev/null
    "$build/korvane_bench" --threads="$n" "${bench_args[@]}" \
      --benchmark_out="$results/cpu_${n}_$round.json" >/dev/null
  done
done

# The same phases with the pool's threads free to run on any CPU: a reference for how
# much of the scaling the scheduler's placement of the woken threads takes away.
for n in $pools; do
  echo "== CPU phases, $n threads, unplaced (reference)"
  "$build/korvane_bench" --threads="$n" --unplaced \
    --benchmark_filter='DrawPhase|TickPhase|EmptyPhase' \
    "${bench_args[@]}" --benchmark_out="$results/unplaced_$n.json" >/dev/null
done

# ---- submission and world generation, in a hidden window, on both drivers ----------------------
echo "== submission and generation, llvmpipe"
"$build/korvane_bench" --gl --threads=4 "${gl_llvmpipe_args[@]}" \
  --benchmark_filter=-WholeFrame --benchmark_out="$results/gl_llvmpipe.json" >/dev/null
echo "== submission and generation, no-op driver"
GALLIUM_NOOP=1 "$build/korvane_bench" --gl --threads=4 "${gl_args[@]}" \
  --benchmark_filter=-WholeFrame --benchmark_out="$results/gl_noop.json" >/dev/null

# ---- whole frames in one process, alternating with the bare frame ------------------------------
# Fewer repetitions under llvmpipe, whose frames at scene time 0 take seconds; each repetition
# holds a fixed number of frames of each side.
echo "== whole frames in one process, llvmpipe"
"$build/korvane_bench" --gl --threads=4 --benchmark_filter=WholeFrame \
  --benchmark_repetitions="$whole_frame_reps_llvmpipe" "${common[@]}" \
  --benchmark_out="$results/wholeframe_llvmpipe.json" >/dev/null
echo "== whole frames in one process, no-op driver"
GALLIUM_NOOP=1 "$build/korvane_bench" --gl --threads=4 --benchmark_filter=WholeFrame \
  --benchmark_repetitions="$whole_frame_reps_noop" "${common[@]}" \
  --benchmark_out="$results/wholeframe_noop.json" >/dev/null

# ---- start-up -----------------------------------------------------------------------------------
echo "== start-up"
"$build/korvane_bench" --startup --benchmark_out_format=json \
  --benchmark_out="$results/startup_llvmpipe.json" >/dev/null
GALLIUM_NOOP=1 KORVANE_BENCH_UNTIL_SWAP=1 "$build/korvane_bench" --startup \
  --benchmark_out_format=json --benchmark_out="$results/startup_noop.json" >/dev/null

# ---- whole frames -------------------------------------------------------------------------------
hud_env=(GALLIUM_HUD=fps,frametime GALLIUM_HUD_PERIOD=0.25)
scene_end=61 # seconds of scene time the real program runs for
prefault_scene_end=15.6 # the same with the heap faulted in beforehand (prefault_mb lasts that far)
prefault_mb=18432
memory_reserve_kb=$((2 * 1024 * 1024)) # runs end before the machine's free memory falls below
frame_runs=2 # pairs of real run and bare replay per driver
width=200
height=150

# Environment of a whole-frame run per driver. "prefaulted" is the no-op driver with the heap
# faulted in before main (bench/heap_prefault.cpp), so that the driver's leak costs the frames
# no page faults and what is left of a frame is the program's and the driver's own work.
driver_env() {
  case $1 in
  noop) echo "GALLIUM_NOOP=1" ;;
  prefaulted)
    echo "GALLIUM_NOOP=1 LD_PRELOAD=$build/libheap_prefault.so KORVANE_PREFAULT_MB=$prefault_mb"
    ;;
  *) ;; # llvmpipe: the default driver
  esac
}

# Seconds to wait before each no-op run. The no-op driver's leak (see the top) makes every
# frame fault in fresh pages, and on a virtual machine whose balloon driver reports freed memory
# back to the host, a page is twice as quick to fault in for a few seconds after another process
# freed it as once the host has taken it back (measured here: 1.4 GB/s right after a 16 GB run
# ended, 0.8 GB/s 15 s later, 0.7 GB/s after 35 s). A replay started right after the real run
# thus ran on memory the real run had just given back, and the real run on memory long
# returned: up to 2.6 times faster at the same frames. Each run starts after the same wait, so
# both find the machine's free memory in the same state.
settle_seconds=40
settle_memory() {
  [ "$1" = noop ] || return 0
  echo "   waiting ${settle_seconds} s for freed memory to settle"
  sleep "$settle_seconds"
}

# The real program from start-up until its scene passes scene_end, window shrunk before the
# first frame (world generation takes longer than finding the window). Its peak resident memory
# goes to $dir/peak_rss_kb.
run_real() {
  local driver=$1 dir=$2
  mkdir -p "$dir/hud" "$dir/cwd"
  printf 'vsync 0\nfps_limit 1000\n' >"$dir/cwd/config.txt"
  local denv
  read -r -a denv <<<"$(driver_env "$driver")"
  (cd "$dir/cwd" && exec env "${denv[@]}" "${hud_env[@]}" GALLIUM_HUD_DUMP_DIR="$dir/hud" \
    "$build/korvane") &
  local pid=$! wid i
  # Up to a minute: faulting the heap in comes before the window.
  wid=$(wait_for_korvane_window "$pid" 12000 0.005)
  if [ -z "$wid" ]; then
    echo "the program's window did not appear" >&2
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  xdotool windowsize "$wid" "$width" "$height"
  local start=$SECONDS peak="" available end=$scene_end
  [ "$driver" = prefaulted ] && end=$prefault_scene_end
  rm -f "$dir/stopped_for_memory"
  while kill -0 "$pid" 2>/dev/null; do
    sleep 0.5
    peak=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status" 2>/dev/null ||
      echo "$peak")
    # The no-op driver keeps memory for every draw: end the run while the machine has some left.
    available=$(sed -n 's/^MemAvailable:[[:space:]]*\([0-9]*\) kB/\1/p' /proc/meminfo)
    if [ "$available" -lt "$memory_reserve_kb" ]; then
      echo "stopping the real program: $((available / 1024)) MiB of memory left" >&2
      touch "$dir/stopped_for_memory"
      break
    fi
    local reached
    reached=$("$py" "$root/bench/frames.py" scene-time "$dir/hud")
    if "$py" -c "import sys; sys.exit(0 if float('$reached') >= $end else 1)"; then
      break
    fi
    if [ $((SECONDS - start)) -gt 900 ]; then
      echo "the real program did not reach scene time $end s in 900 s" >&2
      break
    fi
  done
  echo "${peak:-}" >"$dir/peak_rss_kb"
  xdotool windowfocus "$wid" key Escape 2>/dev/null || true
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# The bare program then replays the real run frame by frame (frame k with the draws of the
# real run's frame k), so that both reach every scene time through the same draw history.
# Other work on the machine only ever slows a run down, and the runs of a pair are minutes apart:
# each pair runs frame_runs times and the report takes each side's best.
for rep in $(seq 1 "$frame_runs"); do
for driver in noop prefaulted llvmpipe; do
  suffix=""
  [ "$rep" -gt 1 ] && suffix="_$rep"
  echo "== whole frames, $driver, run $rep: the real program"
  dir="$results/real_$driver$suffix"
  settle_memory "$driver"
  run_real "$driver" "$dir"
  "$py" "$root/bench/frames.py" windows "$dir/hud" 0 5 15 60 >"$results/real_$driver$suffix.json"
  "$py" "$root/bench/frames.py" scenes "$dir/hud" "$dir/scenes.txt"
  read -r -a denv <<<"$(driver_env "$driver")"
  # The bare replay alone, then with the frame loop's per-frame window-library calls.
  for variant in bare input; do
    echo "== whole frames, $driver, run $rep: bare program ($variant)," \
      "$(wc -l <"$dir/scenes.txt") frames"
    bdir="$results/${variant}_${driver}$suffix"
    mkdir -p "$bdir"
    with_input=0
    [ "$variant" = input ] && with_input=1
    settle_memory "$driver"
    env "${denv[@]}" "${hud_env[@]}" GALLIUM_HUD_DUMP_DIR="$bdir" "$build/bare_frames" \
      --scenes="$dir/scenes.txt" --width="$width" --height="$height" \
      --with-input="$with_input" >"$bdir/stdout.txt"
    "$py" "$root/bench/frames.py" replay "$bdir" "$dir/scenes.txt" 0 5 15 60 \
      >"$results/${variant}_${driver}$suffix.json"
  done
done
done

# ---- the machine --------------------------------------------------------------------------------
cpu_model=$(lscpu | sed -n 's/^Model name: *//p' | head -n1)
memory=$(free -g | awk '/^Mem:/ {print $2 " GiB"}')
# The driver as the bare program's context reported it (llvmpipe run), and the package version.
mesa=$(sed -n 's/^gl_version //p' "$results/bare_llvmpipe/stdout.txt" | head -n1)
renderer=$(sed -n 's/^gl_renderer //p' "$results/bare_llvmpipe/stdout.txt" | head -n1)
mesa_package=$(dpkg-query -W -f='${Version}' libgl1-mesa-dri 2>/dev/null || echo unknown)
compiler=$(c++ --version | head -n1)
benchlib=$(dpkg-query -W -f='${Version}' libbenchmark-dev 2>/dev/null || echo unknown)
load_end=$(cut -d' ' -f1-3 /proc/loadavg)
"$py" - "$results/machine.json" <<EOF
import json, sys
json.dump({
    "cpu": """$cpu_model""", "cores": $cores, "memory": "$memory",
    "mesa": """$renderer; OpenGL $mesa; libgl1-mesa-dri $mesa_package""", "kernel": "$(uname -r)", "compiler": """$compiler""",
    "benchmark": "Google Benchmark $benchlib (Debian)", "commit": "$commit",
    "date": "$(date -u +%Y-%m-%d)", "lp_threads": "$LP_NUM_THREADS", "prefault_mb": $prefault_mb, "prefault_scene_end": $prefault_scene_end,
    "load": "$load_start at the start, $load_end at the end (1, 5, 15 min)",
}, open(sys.argv[1], "w"), indent=1)
EOF

# ---- table and plot -----------------------------------------------------------------------------
"$py" "$root/bench/report.py" "$results" "$root/docs/benchmarks.md" "$results/scaling.dat" \
  "$root/README.md"
gnuplot <<EOF
set terminal pngcairo size 800,560 font "sans,11"
set output "$root/docs/thread-scaling.png"
set title "Korvane: phase speed-up by pool size ($cpu_model, $cores cores)"
set xlabel "threads"
set ylabel "speed-up against 1 thread"
set key top left
set grid
set xrange [0:*]
set yrange [0:*]
plot "$results/scaling.dat" using 1:7 with lines dashtype 2 lc rgb "gray" title "ideal", \
     "" using 1:2 with linespoints title "draw phase, 0 s", \
     "" using 1:3 with linespoints title "draw phase, 5 s", \
     "" using 1:4 with linespoints title "draw phase, 15 s", \
     "" using 1:5 with linespoints title "draw phase, 60 s", \
     "" using 1:6 with linespoints title "tick phase", \
     "" using 1:8 with linespoints dashtype 3 title "draw phase, 15 s, threads unplaced (reference)"
EOF
echo "Wrote $root/docs/benchmarks.md, $root/docs/thread-scaling.png and the README's figures"
