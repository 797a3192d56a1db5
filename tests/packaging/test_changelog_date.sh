#!/usr/bin/env bash
# The changelog's date (cmake/changelog_date.cmake) against GNU date for days where a weekday
# computation goes wrong first: around leap days, at century years that are and are not leap
# years, at the ends of months and years; and dates that are not days of the calendar refused.
# Usage: test_changelog_date.sh SOURCE_DIR SCRATCH_DIR
set -euo pipefail
source_dir=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"

driver=$scratch/print_date.cmake
cat >"$driver" <<CMAKE
include("$source_dir/cmake/changelog_date.cmake")
changelog_date("\${DATE}" text)
message("\${text}")
CMAKE

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
for date in 2026-12-25 2027-01-01 2026-12-31 \
    2024-02-28 2024-02-29 2024-03-01 2023-02-28 2023-03-01 \
    2000-02-29 2000-03-01 1900-02-28 1900-03-01 2100-02-28 2100-03-01 \
    2025-01-01 2025-01-31 2025-04-30 2025-06-09 2025-09-30 2025-10-01 2025-11-30; do
    got=$(cmake -DDATE="$date" -P "$driver" 2>&1) || true
    want=$(date -u -R -d "$date")
    check "$date is \"$want\"" test "$got" = "$want"
    [ "$got" = "$want" ] || echo "    got: $got"
done

for date in 2026-13-01 2026-00-10 2026-04-31 2023-02-29 1900-02-29 2026-1-5 26-01-05 "" \
    "2026-01-05 x"; do
    check "\"$date\" is refused" bash -c '! cmake -DDATE="$1" -P "$2" >/dev/null 2>&1' _ \
        "$date" "$driver"
done
finish_checks
