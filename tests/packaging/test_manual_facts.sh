#!/usr/bin/env bash
# Holds the manual page korvane(6), and so the README sections it is made from, to what the real
# program does: the settings it writes with their defaults, the lowest and highest value each one
# is clamped to, the files it makes in its working directory, and the line and exit status of a
# start without a display. A program built for another processor is run through LAUNCHER, its
# emulator (scripts/qemu-arm64.sh).
# Usage: test_manual_facts.sh BUILD_DIR SCRATCH_DIR [LAUNCHER]
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$2
launcher=("${@:3}")
rm -rf "$scratch"
mkdir -p "$scratch"

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

# The page as a reader sees it, wide enough that no entry is wrapped, in a UTF-8 locale whatever
# the caller's (in the C locale man writes the bullets and dashes below in ASCII).
page=$scratch/korvane.6.txt
LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$build/packaging/korvane.6.gz" >"$page"
section() { # the rendered text of one section, from its heading to the next
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' "$page"
}
joined() { tr -s ' \n' '  ' | sed 's/ $//'; } # one line, single spaces: a message may wrap anywhere

# Each setting's entry reads "key (default D, range MIN..MAX)".
section SETTINGS | sed -n 's/^ *\([a-z_]*\) (default \([0-9]*\), range \([0-9]*\)\.\.\([0-9]*\))$/\1 \2 \3 \4/p' \
    >"$scratch/manual-settings"
check "the manual lists settings" test -s "$scratch/manual-settings"
check "the manual gives the settings of tests/data/settings.txt, their defaults and ranges" \
    diff <(test_settings) "$scratch/manual-settings"

# Runs the program in a folder of its own without a display: it reads and rewrites config.txt,
# writes help.txt and error.log, and stops where it would open the window.
run_program() { # folder; prints the exit status
    local status=0
    (cd "$1" && env -u DISPLAY -u WAYLAND_DISPLAY "${launcher[@]}" "$build/korvane" >/dev/null 2>&1) ||
        status=$?
    echo "$status"
}

fresh=$scratch/fresh
mkdir -p "$fresh"
status=$(run_program "$fresh")
check "the program writes the manual's settings in its order with their defaults" \
    diff <(cut -d' ' -f1,2 "$scratch/manual-settings") "$fresh/config.txt"

for bound in lowest highest; do
    dir=$scratch/$bound
    mkdir -p "$dir"
    # 0 lies at or below every minimum; 99999 above every maximum.
    value=0
    column=3
    if [ "$bound" = highest ]; then
        value=99999
        column=4
    fi
    cut -d' ' -f1 "$scratch/manual-settings" | sed "s/\$/ $value/" >"$dir/config.txt"
    run_program "$dir" >/dev/null
    check "the program clamps every setting to the manual's $bound value" \
        diff <(cut -d' ' -f1,$column "$scratch/manual-settings") "$dir/config.txt"
done

# FILES names each file as "• name — what it holds".
files_in_manual=$(section FILES | sed -n 's/^ *• \([^ ]*\) — .*/\1/p' | sort | joined)
check "the manual names the files the program makes ($(ls "$fresh" | joined))" \
    test "$files_in_manual" = "$(ls "$fresh" | sort | joined)"

last_line=$(tail -n 1 "$fresh/error.log")
exit_status_text=$(section "EXIT STATUS" | joined)
contains() { [[ $1 == *"$2"* ]]; }
check "without a display the program exits with status 1" test "$status" = 1
check "EXIT STATUS gives the program's last line without a display (\"$last_line\")" \
    contains "$exit_status_text" "\"$last_line\" (no display"

finish_checks
