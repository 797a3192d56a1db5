#!/usr/bin/env bash
# Makes the Debian package of a build with CPack into a scratch folder and runs lintian on it:
# any error or warning fails; informational tags are shown. The package's file name and its
# Version field carry the project's version; its file name and its Architecture field, the
# architecture of the program inside (a cross build's package is the target's). Skipped (status
# 77) when lintian is not installed.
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
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
arch=$(dpkg-deb -f "$deb" Architecture)
check "the package's file name $(basename "$deb") carries version $version and its architecture" \
    test "$(basename "$deb")" = "korvane_${version}_${arch}.deb"
# The Architecture field is the program's own, whatever machine made the package (a cross build).
dpkg-deb -x "$deb" "$scratch/contents"
machine=$(LC_ALL=C readelf -h "$scratch/contents/usr/bin/korvane" | sed -n 's/^ *Machine: *//p')
case $machine in
    AArch64) program_arch=arm64 ;;
    "Advanced Micro Devices X86-64") program_arch=amd64 ;;
    *) program_arch="unknown ($machine)" ;;
esac
check "the package's Architecture $arch is that of the program in it ($program_arch)" \
    test "$arch" = "$program_arch"
check "the package's Version field is $version" test "$(dpkg-deb -f "$deb" Version)" = "$version"

# Root is warned against on standard error only; the tags go to standard output.
lintian --info --display-info "$deb" >"$scratch/lintian.txt" 2>"$scratch/lintian.err" || true
grep -v '^N:' "$scratch/lintian.txt" || true
check "lintian reports no error and no warning" bash -c '! grep -q "^[EW]: " "$1"' _ \
    "$scratch/lintian.txt"
check "lintian ran cleanly" bash -c \
    '! grep -v "^running with root privileges is not recommended!$" "$1" | grep .' _ \
    "$scratch/lintian.err"
finish_checks
