#!/usr/bin/env bash
# Bounded fuzzing of the settings reader (libFuzzer with clang), starting from the committed
# corpus. Fails when the fuzzer finds an input that breaks the reader; that input is printed and
# must be kept in tests/fuzz/regressions/, where the normal test suite replays it.
#
# Usage: scripts/ci-fuzz.sh [seconds]   (default 60; build tree build-fuzz/)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(repo_root)
seconds=${1:-60}

"$root/scripts/setup.sh" dev

cxx=$(command -v clang++-14 || command -v clang++)
cc=$(command -v clang-14 || command -v clang)
dir="$root/build-fuzz"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzz_config
fuzzer="$dir/tests/fuzz/fuzz_config"

# The corpus grows in a scratch folder; the committed seeds stay as they are.
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
cp "$root"/tests/fuzz/corpus/* "$work/corpus/"
if compgen -G "$root/tests/fuzz/regressions/*" >/dev/null; then
  cp "$root"/tests/fuzz/regressions/* "$work/corpus/"
fi

# The dictionary: the committed tokens and every key of the settings table.
{ cat "$root/tests/fuzz/config.dict"; test_settings | awk '{ printf "\"%s\"\n", $1 }'; } >"$work/config.dict"

echo "== Fuzzing the settings reader for ${seconds}s"
status=0
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$fuzzer" -max_total_time="$seconds" -max_len=2048 -timeout=10 -rss_limit_mb=2048 \
  -use_value_profile=1 -dict="$work/config.dict" -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/fuzz.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/fuzz.log" >&2
else
  grep -E '^(Done|stat::)' "$work/fuzz.log" || tail -n 5 "$work/fuzz.log"
fi

found=0
for f in "$work"/artifacts/*; do
  [ -e "$f" ] || continue
  found=1
  echo "---- failing input $(basename "$f") ($(stat -c %s "$f") bytes):" >&2
  od -A d -c "$f" | head -n 40 >&2
  echo "Keep it as a regression case: tests/fuzz/regressions/<short-description> (same bytes)." >&2
done
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
  echo "Fuzzing failed (status $status)." >&2
  exit 1
fi
echo "Fuzzing found nothing in ${seconds}s; corpus now $(ls "$work/corpus" | wc -l) inputs."
