# shellcheck shell=bash
# Shared by the packaging test scripts: `check DESCRIPTION COMMAND...` runs the command and
# prints "ok:" or "FAILED:" with the description; `finish_checks` prints the tally and fails the
# script if any check failed.
checks=0
failures=0
check() {
    local what=$1
    shift
    checks=$((checks + 1))
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}
finish_checks() {
    echo "$((checks - failures)) passed, $failures failed"
    [ "$failures" -eq 0 ]
}
