#!/usr/bin/env bash
# Cross-builds Korvane for 64-bit Windows with Debian's MinGW-w64: build-windows/korvane.exe and
# the release archive build-windows/korvane-VERSION-windows-x86_64.zip. Debian has no Windows
# builds of GLFW and libepoxy, so their Debian source packages are fetched (apt-get source, from
# the Debian archive this machine's apt already uses) and built as static libraries into
# build-windows/prefix, once: later runs reuse them. Installs what is missing as root; otherwise
# prints the one command to run. "--tests" also builds the unit tests for Windows (GoogleTest from
# libgtest-dev's sources), which scripts/test-windows.sh runs under Wine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(repo_root)
out=$root/build-windows
prefix=$out/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32
with_tests=OFF
[ "${1:-}" = "--tests" ] && with_tests=ON

install_missing "building Korvane for Windows" \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix cmake meson ninja-build pkg-config \
  dpkg-dev xz-utils zip libstb-dev libgtest-dev

jobs=$(nproc)
mkdir -p "$out"

# ---- the sources of GLFW and libepoxy, from the Debian archive ---------------------------------

# apt-get source with a private configuration: its own source list (a deb-src entry for the Debian
# archive of the machine's own apt sources), package lists and cache, so /etc stays untouched. The
# tarballs are checked against the archive's signed index, as apt checks every download.
fetch_sources() {
  local apt=$out/apt mirror keyring
  mirror=$(debian_mirror) || exit 1
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" "$out/sources"
  echo "deb-src [signed-by=$keyring] $mirror bookworm main" >"$apt/sources.list"
  cat >"$apt/apt.conf" <<EOF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
Debug::NoLocking "true";
APT::Sandbox::User "$(id -un)";
EOF
  export APT_CONFIG=$apt/apt.conf
  echo "Fetching the sources of glfw3 and libepoxy from $mirror"
  apt-get -q update >"$apt/update.log" 2>&1 || { cat "$apt/update.log" >&2; exit 1; }
  (cd "$out/sources" && apt-get -q source --tar-only glfw3 libepoxy) >"$apt/source.log" 2>&1 ||
    { cat "$apt/source.log" >&2; exit 1; }
  unset APT_CONFIG
}

# The one upstream tarball of a source package in build-windows/sources.
orig_tarball() {
  local found
  found=$(ls "$out/sources/$1"_*.orig.tar.* 2>/dev/null | head -n 1)
  [ -n "$found" ] || { echo "No upstream tarball of $1 in $out/sources" >&2; exit 1; }
  printf '%s' "$found"
}

unpack() {
  local dir=$out/src/$1
  rm -rf "$dir"
  mkdir -p "$dir"
  tar -xf "$(orig_tarball "$1")" -C "$dir" --strip-components=1
  printf '%s' "$dir"
}

# ---- static libraries for the target -----------------------------------------------------------

build_glfw() {
  local src
  src=$(unpack glfw3)
  cmake -S "$src" -B "$out/deps/glfw" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DKORVANE_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF \
    >"$out/deps/glfw.log" 2>&1
  cmake --build "$out/deps/glfw" -j"$jobs" >>"$out/deps/glfw.log" 2>&1
  cmake --install "$out/deps/glfw" >>"$out/deps/glfw.log" 2>&1
  cp "$src/LICENSE.md" "$out/licenses/GLFW.txt"
}

# libepoxy builds with meson; on Windows it resolves OpenGL through WGL only.
build_epoxy() {
  local src cross=$out/deps/mingw-w64.meson
  src=$(unpack libepoxy)
  cat >"$cross" <<EOF
[binaries]
c = '$triplet-gcc-posix'
cpp = '$triplet-g++-posix'
ar = '$triplet-gcc-ar-posix'
strip = '$triplet-strip'
windres = '$triplet-windres'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
  meson setup "$out/deps/epoxy" "$src" --cross-file "$cross" --prefix "$prefix" --libdir lib \
    --buildtype release -Ddefault_library=static -Dglx=no -Degl=no -Dx11=false -Dtests=false \
    -Ddocs=false >"$out/deps/epoxy.log" 2>&1
  ninja -C "$out/deps/epoxy" -j"$jobs" install >>"$out/deps/epoxy.log" 2>&1
  cp "$src/COPYING" "$out/licenses/libepoxy.txt"
}

# GoogleTest for the Windows unit tests, from the sources libgtest-dev ships.
build_gtest() {
  cmake -S /usr/src/googletest -B "$out/deps/gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DKORVANE_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON >"$out/deps/gtest.log" 2>&1
  cmake --build "$out/deps/gtest" -j"$jobs" >>"$out/deps/gtest.log" 2>&1
  cmake --install "$out/deps/gtest" >>"$out/deps/gtest.log" 2>&1
}

# The dependency build is reused while this script and the toolchain file stay as they are.
deps_key=$(cat "$0" "$toolchain" | sha256sum | cut -c1-16)
if [ "$(cat "$prefix/.built" 2>/dev/null)" != "$deps_key" ]; then
  start=$SECONDS
  rm -rf "$prefix" "$out/deps" "$out/src" "$out/licenses"
  mkdir -p "$out/deps" "$out/licenses"
  if ! ls "$out/sources"/glfw3_*.orig.tar.* >/dev/null 2>&1 ||
    ! ls "$out/sources"/libepoxy_*.orig.tar.* >/dev/null 2>&1; then
    fetch_sources
  fi
  echo "Building GLFW and libepoxy for Windows into $prefix"
  build_glfw &
  glfw=$!
  build_epoxy &
  epoxy=$!
  ok=1
  wait "$glfw" || { echo "GLFW failed; see $out/deps/glfw.log" >&2; ok=0; }
  wait "$epoxy" || { echo "libepoxy failed; see $out/deps/epoxy.log" >&2; ok=0; }
  [ "$ok" = 1 ] || exit 1
  echo "$deps_key" >"$prefix/.built"
  echo "Dependencies built in $((SECONDS - start)) s"
fi
if [ "$with_tests" = ON ] && [ ! -f "$prefix/lib/libgtest.a" ]; then
  build_gtest || { echo "GoogleTest failed; see $out/deps/gtest.log" >&2; exit 1; }
fi

# ---- the program and the archive ----------------------------------------------------------------

cmake -S "$root" -B "$out/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DKORVANE_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS="$with_tests" \
  ${CMAKE_EXTRA_ARGS:-} >/dev/null
if [ "$with_tests" = ON ]; then
  cmake --build "$out/build" -j"$jobs"
else
  cmake --build "$out/build" -j"$jobs" --target korvane
fi
cp "$out/build/korvane.exe" "$out/korvane.exe"

version=$(sed -n 's/^project(korvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=korvane-$version-windows-x86_64
stage=$out/stage/$name
rm -rf "$out/stage"
mkdir -p "$stage/licenses"
cp "$out/korvane.exe" "$stage/"
cp "$root/README.md" "$root/LICENSE" "$stage/"
# Everything linked into korvane.exe comes with its licence: GLFW and libepoxy from their source
# tarballs, stb, the MinGW-w64 runtime (with winpthreads) and GCC's runtime libraries from the
# copyright files of the Debian packages they come from.
cp "$out/licenses/GLFW.txt" "$out/licenses/libepoxy.txt" "$stage/licenses/"
cp /usr/share/doc/libstb-dev/copyright "$stage/licenses/stb.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/licenses/mingw-w64.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/gcc-runtime.txt"
rm -f "$out/$name.zip"
(cd "$out/stage" && zip -q -X -r "$out/$name.zip" "$name")
echo "Built $out/korvane.exe and $out/$name.zip ($(stat -c %s "$out/$name.zip") bytes)"
