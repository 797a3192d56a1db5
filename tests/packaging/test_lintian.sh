#!/usr/bin/env bash
# Makes the Debian package of a build with CPack into a scratch folder and runs lintian on it:
# any error or warning fails; informational tags are shown. The package's file name and its
# Version field carry the project's version. Skipped (status 77) when lintian is not installed.
# Usage: test_lintian.sh BUILD_DIR SCRATCH_DIR PROJECT_VERSION
set -euo pipefail
build=$1
scratch=$2
version=$3
if ! command -v lintian >/dev/null; then
    echo "lintian is not installed (scripts/setup.sh installs it)"
    exit 77
fi
rm -rf "$scratch"
mkdir -p "$scratch"

cpack --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log"
    exit 1
}
deb=$(ls "$scratch"/korvane_*.deb)
echo "package: $(basename "$deb")"
failures=0
if [ "$(basename "$deb")" != "korvane_${version}_$(dpkg --print-architecture).deb" ]; then
    echo "FAILED: the package's file name does not carry version $version"
    failures=$((failures + 1))
fi
if [ "$(dpkg-deb -f "$deb" Version)" != "$version" ]; then
    echo "FAILED: the package's Version is $(dpkg-deb -f "$deb" Version), not $version"
    failures=$((failures + 1))
fi

# Root is warned against on standard error only; the tags go to standard output.
lintian --info --display-info "$deb" >"$scratch/lintian.txt" 2>"$scratch/lintian.err" || true
grep -v '^N:' "$scratch/lintian.txt" || true
if grep -q '^[EW]: ' "$scratch/lintian.txt"; then
    echo "FAILED: lintian reports errors or warnings"
    failures=$((failures + 1))
fi
if grep -v '^running with root privileges is not recommended!$' "$scratch/lintian.err" | grep .; then
    echo "FAILED: lintian did not run cleanly"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
