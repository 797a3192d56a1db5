#!/usr/bin/env bash
# Code-health checks: clang-format, a warnings-as-errors build, clang-tidy and cppcheck.
#
# Usage: scripts/check-code-health.sh
# Runs every check, prints one line per check and exits non-zero if any of them failed. The build
# goes to build-health/ (KORVANE_HEALTH_BUILD overrides it); its compile_commands.json feeds
# clang-tidy. Only files tracked by git are checked, so unfinished new files are left alone.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(repo_root)
cd "$root"

"$root/scripts/setup.sh" dev || exit 1

build=${KORVANE_HEALTH_BUILD:-$root/build-health}
jobs=$(nproc)
log_dir="$build/health-logs"
mkdir -p "$log_dir"

# Tracked files matching the given git pathspecs, one per line.
tracked() {
    git ls-files -- "$@"
}

# Folders with code of our own that the static analysers read.
code_dirs=()
for d in src tools bench; do
    [ -d "$d" ] && code_dirs+=("$d")
done

failed=()
report() { # name, what was checked, status, log
    if [ "$3" -eq 0 ]; then
        echo "code health: $1 ($2): ok"
    else
        echo "code health: $1 ($2): FAILED, full output in $4"
        failed+=("$1")
    fi
}

# (a) Formatting of every tracked C++ source and header, against .clang-format.
mapfile -t cxx_files < <(tracked '*.cpp' '*.cc' '*.cxx' '*.h' '*.hpp')
clang-format --dry-run --Werror "${cxx_files[@]}" >"$log_dir/clang-format.log" 2>&1
status=$?
[ $status -ne 0 ] && grep -E ': error:' "$log_dir/clang-format.log" | head -n 20
report clang-format "${#cxx_files[@]} files" $status "$log_dir/clang-format.log"

# (b) Everything, tests and tools included, builds without a single compiler warning.
{
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVANE_WERROR=ON &&
        cmake --build "$build" -j"$jobs"
} >"$log_dir/build.log" 2>&1
status=$?
[ $status -ne 0 ] && grep -E 'warning:|error:|Error' "$log_dir/build.log" | head -n 20
report build "-DKORVANE_WERROR=ON, $build" $status "$log_dir/build.log"

# (c) clang-tidy with the committed .clang-tidy over our own translation units; headers are
# covered through its HeaderFilterRegex. Any warning counts (WarningsAsErrors), and so does a
# file that clang-tidy could not read. The compile database carries GCC's link-time optimisation
# flags, which clang ignores with a warning of its own; that one warning is turned off.
mapfile -t tidy_files < <(tracked "${code_dirs[@]/%//*.cpp}")
if [ ! -f "$build/compile_commands.json" ]; then
    echo "no $build/compile_commands.json: the configure step failed" >"$log_dir/clang-tidy.log"
    status=1
else
    # The Windows bodies of the platform seam are not in this build: they are read as MinGW-w64
    # compiles them, with the same standard and include folder.
    printf '%s\n' "${tidy_files[@]}" | grep -v '_win32\.cpp$' |
        xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet \
            --extra-arg=-Wno-ignored-optimization-argument >"$log_dir/clang-tidy.log" 2>&1
    status=$?
    for f in "${tidy_files[@]}"; do
        [[ $f == *_win32.cpp ]] || continue
        clang-tidy --quiet "$f" -- --target=x86_64-w64-mingw32 -std=c++20 -I src \
            >>"$log_dir/clang-tidy.log" 2>&1 || status=1
    done
    if grep -qE ': (warning|error):' "$log_dir/clang-tidy.log"; then
        status=1
    fi
fi
[ $status -ne 0 ] && grep -E -A3 ': (warning|error):' "$log_dir/clang-tidy.log" | head -n 40
report clang-tidy "${#tidy_files[@]} files and their headers" $status "$log_dir/clang-tidy.log"

# (d) cppcheck: warnings, performance and portability; suppressions only with a reason, inline
# or in scripts/cppcheck-suppressions.txt.
includes=()
for d in "${code_dirs[@]}"; do includes+=(-I "$d"); done
mapfile -t cppcheck_files < <(tracked "${code_dirs[@]/%//*.cpp}")
cppcheck --enable=warning,performance,portability --error-exitcode=1 --inline-suppr \
    --std=c++20 --language=c++ "${includes[@]}" \
    --suppressions-list="$root/scripts/cppcheck-suppressions.txt" \
    --template='{file}:{line}:{column}: {severity}: {message} [{id}]' \
    --quiet -j "$jobs" "${cppcheck_files[@]}" >"$log_dir/cppcheck.log" 2>&1
status=$?
[ $status -ne 0 ] && head -n 40 "$log_dir/cppcheck.log"
report cppcheck "${#cppcheck_files[@]} files and their headers" $status "$log_dir/cppcheck.log"

if [ ${#failed[@]} -ne 0 ]; then
    echo "code health: ${#failed[@]} check(s) failed: ${failed[*]}"
    exit 1
fi
echo "code health: all checks passed"
