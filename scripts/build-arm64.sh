#!/usr/bin/env bash
# Cross-builds Korvane for 64-bit ARM Linux (arm64: Raspberry Pi 4 and 5 and other boards and
# laptops) with Debian's aarch64 cross compilers against Debian's own arm64 packages, installed
# beside the build machine's through multiarch: build-arm64/korvane and the Debian package
# build-arm64/korvane_VERSION_arm64.deb. Then checks the package: an aarch64 program, no lintian
# error or warning, and every dependency found for arm64 (apt-get install -s). Installs what is
# missing as root; otherwise prints the commands to run. "--tests" also builds the unit tests,
# which scripts/test-arm64.sh runs under qemu-user.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(repo_root)
out=$root/build-arm64
toolchain=$root/cmake/aarch64-linux-gnu.cmake
arch=arm64
with_tests=OFF
[ "${1:-}" = "--tests" ] && with_tests=ON

# ---- the arm64 packages, through multiarch ------------------------------------------------------

# The arm64 libraries the program links and opens (the same set as scripts/setup.sh names for the
# build machine), the GL driver the emulated tests draw with, and GoogleTest for the unit tests.
target_packages=(
  libglfw3-dev libepoxy-dev libstb-dev
  libgl1-mesa-dri libglx-mesa0
  libxcursor1 libxrandr2 libxinerama1
  libgtest-dev
)
if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Building Korvane for ARM64 needs the $arch architecture in dpkg. Add it with:" >&2
    echo "  sudo dpkg --add-architecture $arch" >&2
    echo "then run this command again." >&2
    exit 1
  fi
  echo "Adding the $arch architecture to dpkg"
  dpkg --add-architecture "$arch"
  # The package lists of the new architecture come with the next update, which install_missing
  # runs before installing.
fi
# Multiarch keeps both copies of a shared library at one version: installing an arm64 library can
# upgrade its amd64 copy (libc6, zlib1g, ...) to the same version, which apt does by itself.
install_missing "building Korvane for ARM64" \
  g++-aarch64-linux-gnu qemu-user-static cmake ninja-build pkg-config dpkg-dev file lintian \
  "${target_packages[@]/%/:$arch}"

# ---- the program and the package ----------------------------------------------------------------

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS="$with_tests" ${CMAKE_EXTRA_ARGS:-} >/dev/null
cmake --build "$out" -j"$(nproc)"
rm -f "$out"/korvane_*.deb
(cd "$out" && cpack -G DEB >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; exit 1; }
deb=$(ls "$out"/korvane_*_"$arch".deb 2>/dev/null || true)
[ -n "$deb" ] || { echo "CPack made no $arch package in $out:" >&2; ls "$out"/*.deb >&2 || true; exit 1; }

# ---- what the package is ------------------------------------------------------------------------

failed=0
program=$(file -b "$out/korvane")
echo "korvane: $program"
[[ $program == *"ARM aarch64"* ]] || { echo "FAILED: build-arm64/korvane is no aarch64 program" >&2; failed=1; }
echo "$(basename "$deb"): Architecture $(dpkg-deb -f "$deb" Architecture)," \
  "Depends: $(dpkg-deb -f "$deb" Depends)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "FAILED: the package is not $arch" >&2; failed=1; }

# Root is warned against on standard error only; the tags go to standard output.
lintian --info "$deb" >"$out/lintian.txt" 2>"$out/lintian.err" || true
echo "lintian: $(grep -c '^E: ' "$out/lintian.txt" || true) errors," \
  "$(grep -c '^W: ' "$out/lintian.txt" || true) warnings"
if grep -q '^[EW]: ' "$out/lintian.txt"; then
  grep '^[EW]: ' "$out/lintian.txt" >&2
  echo "FAILED: lintian finds errors or warnings in the package" >&2
  failed=1
fi

# apt resolves the package's dependencies among the arm64 packages it knows, as on an arm64 system.
if apt-get install -s -q "$deb" >"$out/apt-simulate.log" 2>&1; then
  echo "apt-get install -s: $(grep -E '^[0-9]+ upgraded' "$out/apt-simulate.log")"
else
  cat "$out/apt-simulate.log" >&2
  echo "FAILED: apt cannot resolve the package's dependencies for $arch" >&2
  failed=1
fi
[ "$failed" = 0 ] || exit 1
echo "Built $out/korvane and $deb ($(stat -c %s "$deb") bytes)"
