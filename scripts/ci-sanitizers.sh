#!/usr/bin/env bash
# Sanitizer builds: the whole unit suite under AddressSanitizer + UndefinedBehaviorSanitizer, and
# the worker-pool phase tests under ThreadSanitizer. Any sanitizer report fails the script.
#
# Usage: scripts/ci-sanitizers.sh [asan|tsan]...   (both when none is named)
# Build trees: build-asan/ and build-tsan/. Extra ctest arguments can go in CTEST_ARGS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(repo_root)
jobs=$(nproc)

"$root/scripts/setup.sh" dev

# Every report also goes to a file under this folder (one per process), so a report from a
# child process, or from a test that expects a non-zero exit status, still fails the run.
report_dir=$(mktemp -d "${TMPDIR:-/tmp}/korvane-sanitizers-XXXXXX")
# Some scenarios run the program as an unprivileged user, whose reports must land here too.
chmod 1777 "$report_dir"
cleanup() {
  stop_xvfb
  rm -rf "$report_dir"
}
trap cleanup EXIT
# The suites run through run_suite; the display comes first, before the builds.
use_display

# Distinct exit codes, so a sanitizer's exit is never mistaken for the program's own status 1.
common_options="log_path=$report_dir/report:exitcode=86:print_summary=1"
supp="$root/tests/sanitizers"

# Configures build dir $1 with sanitizer flags $2 and builds the targets that follow. (The modes
# run as "mode || overall=1", where set -e does not apply, so every step checks for itself.)
configure_and_build() {
  local dir=$1 flags=$2
  shift 2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DKORVANE_BUILD_TESTS=ON >/dev/null || return 1
  cmake --build "$dir" -j"$jobs" --target "$@" || return 1
}

# Fails when any process wrote a sanitizer report; prints every report.
check_reports() {
  local name=$1 found=0 f
  for f in "$report_dir"/report*; do
    [ -e "$f" ] || continue
    found=1
    echo "---- $name report: $f" >&2
    cat "$f" >&2
  done
  if [ "$found" -ne 0 ]; then
    echo "$name: sanitizer reports found (above)." >&2
    return 1
  fi
}

# Libraries of the OpenGL driver that the window library loads at start-up and unloads again in
# glfwTerminate. Loaded up front they stay mapped to the end, so the leak check at exit still sees
# the driver's own globals and their pointers into the heap: unloaded, everything the driver keeps
# for the process would look leaked and could not even be attributed (an "<unknown module>").
mesa_preload() {
  local triplet libs=() lib
  triplet=$(gcc -print-multiarch)
  # The sanitizer runtime must come first among the libraries loaded.
  libs+=("$(gcc -print-file-name=libasan.so)")
  for lib in "/usr/lib/$triplet/libGLX_mesa.so.0" "/usr/lib/$triplet/dri/swrast_dri.so"; do
    [ -e "$lib" ] && libs+=("$lib")
  done
  echo "${libs[*]}"
}

run_asan() {
  local dir="$root/build-asan" targets=() src
  for src in "$root"/tests/unit/test_*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: ${#targets[@]} unit test binaries and the program"
  configure_and_build "$dir" "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    korvane fail_thread_start "${targets[@]}" || return 1
  local asan_options="$common_options:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
  local status=0
  export UBSAN_OPTIONS="$common_options:print_stacktrace=1:halt_on_error=1"

  # Unit tests: memory errors and undefined behaviour. The leak check is off here: by design the
  # program allocates its lists, models and draw lists once and keeps them for the whole run,
  # reachable from its globals; unit tests build such structures in locals and drop them, which
  # the leak check would report although nothing in the program is lost.
  ASAN_OPTIONS="$asan_options:detect_leaks=0" \
    run_suite "$dir" --no-tests=error -L unit ${CTEST_ARGS:-} || status=$?

  # The real program under the fault scenarios, leak check on: every run that ends through the
  # close request is checked for unreachable memory at exit.
  ASAN_OPTIONS="$asan_options:detect_leaks=1" \
  LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
  KORVANE_FAULTS_PRELOAD="$(mesa_preload)" \
    run_suite "$dir" --no-tests=error -L faults ${CTEST_ARGS:-} || status=$?
  unset UBSAN_OPTIONS

  check_reports "ASan/UBSan" || status=1
  return $status
}

run_tsan() {
  local dir="$root/build-tsan" targets=() src
  for src in "$root"/tests/unit/test_threads*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
  echo "== ThreadSanitizer: ${targets[*]}"
  configure_and_build "$dir" "-fsanitize=thread -fno-omit-frame-pointer" korvane "${targets[@]}" || return 1
  local status=0
  TSAN_OPTIONS="$common_options:halt_on_error=1:second_deadlock_stack=1" \
    run_suite "$dir" --no-tests=error -R '^test_threads' ${CTEST_ARGS:-} || status=$?
  check_reports "TSan" || status=1
  return $status
}

modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(asan tsan)
overall=0
for mode in "${modes[@]}"; do
  case "$mode" in
    asan) run_asan || overall=1 ;;
    tsan) run_tsan || overall=1 ;;
    *) echo "unknown mode: $mode (asan or tsan)" >&2; exit 2 ;;
  esac
done
exit $overall
