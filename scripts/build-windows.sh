#!/usr/bin/env bash
# Cross-builds Korvane for 64-bit Windows with Debian's MinGW-w64: build-windows/korvane.exe and
# the release archive build-windows/korvane-VERSION-windows-x86_64.zip. Debian has no Windows
# builds of GLFW and libepoxy, so their Debian source packages are fetched (apt-get source, from
# the Debian archive this machine's apt already uses) and built as static libraries into
# build-windows/prefix, once: later runs reuse them. Installs what is missing as root; otherwise
# prints the one command to run. "--tests" also builds the unit tests for Windows (GoogleTest from
# libgtest-dev's sources), which scripts/test-windows.sh runs under Wine.
set -euo pipefail
# A failure inside a command substitution (the source folder of unpack) stops the script too.
shopt -s inherit_errexit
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
  dpkg-dev xz-utils zip libstb-dev libgtest-dev imagemagick icoutils base-files

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
mkdir -p "$out"

# Configures the CMake project in SOURCE into BUILD for the target, with the libraries of the
# prefix and any further arguments.
configure() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DKORVANE_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release "$@"
}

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
  # With its private lists and cache this apt takes no lock (Debug::NoLocking); the lock time-out
  # stands as on every apt-get call of the scripts, so a lock taken here later would be waited for.
  apt-get -q -o DPkg::Lock::Timeout=600 update >"$apt/update.log" 2>&1 ||
    { cat "$apt/update.log" >&2; exit 1; }
  (cd "$out/sources" && apt-get -q -o DPkg::Lock::Timeout=600 source --tar-only glfw3 libepoxy) \
    >"$apt/source.log" 2>&1 || { cat "$apt/source.log" >&2; exit 1; }
  unset APT_CONFIG
}

# The one upstream tarball of a source package in build-windows/sources.
orig_tarball() {
  local found=("$out/sources/$1"_*.orig.tar.*)
  [ -f "${found[0]}" ] || { echo "No upstream tarball of $1 in $out/sources" >&2; exit 1; }
  printf '%s' "${found[0]}"
}

# Unpacks it into build-windows/src/NAME and prints that folder; stops the script when the tarball
# is missing or unpacks to no build files.
unpack() {
  local dir=$out/src/$1 tarball
  tarball=$(orig_tarball "$1")
  rm -rf "$dir"
  mkdir -p "$dir"
  tar -xf "$tarball" -C "$dir" --strip-components=1
  if [ ! -f "$dir/CMakeLists.txt" ] && [ ! -f "$dir/meson.build" ]; then
    echo "$tarball holds no source of $1 (no CMakeLists.txt or meson.build)" >&2
    exit 1
  fi
  printf '%s' "$dir"
}

# ---- static libraries for the target -----------------------------------------------------------

build_glfw() {
  local src
  src=$(unpack glfw3)
  configure "$src" "$out/deps/glfw" -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF \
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
  configure /usr/src/googletest "$out/deps/gtest" -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF \
    -DINSTALL_GTEST=ON >"$out/deps/gtest.log" 2>&1
  cmake --build "$out/deps/gtest" -j"$jobs" >>"$out/deps/gtest.log" 2>&1
  cmake --install "$out/deps/gtest" >>"$out/deps/gtest.log" 2>&1
}

# The dependency build is reused while the steps that make it (the functions above), the toolchain
# file and the compiler stay as they are; the rest of this script may change freely.
deps_key=$({
  declare -f configure fetch_sources orig_tarball unpack build_glfw build_epoxy build_gtest
  cat "$toolchain"
  dpkg-query -W -f='${Version}\n' gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
} | sha256sum | cut -c1-16)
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

# shellcheck disable=SC2086 # CMAKE_EXTRA_ARGS holds several arguments
configure "$root" "$out/build" -DKORVANE_BUILD_TESTS="$with_tests" ${CMAKE_EXTRA_ARGS:-} >/dev/null
if [ "$with_tests" = ON ]; then
  cmake --build "$out/build" -j"$jobs"
else
  cmake --build "$out/build" -j"$jobs" --target korvane
fi
# The release build strips korvane.exe and keeps its debug symbols in korvane.debug, which stays
# here, outside the archive.
cp "$out/build/korvane.exe" "$out/build/korvane.debug" "$out/"

# A text file for Windows readers: every line ending in CR LF, as Notepad of any version expects.
crlf() {
  sed -e 's/\r$//' -e 's/$/\r/' "$1" >"$2"
}

# The notice for GCC's runtime libraries (libgcc, libstdc++) built into korvane.exe: the compiler
# that built it, the GCC Runtime Library Exception under which they come, as the compiler's Debian
# copyright file gives it, and the GNU GPL version 3 that the exception refers to.
gcc_runtime_notice() {
  local copyright=/usr/share/doc/gcc-mingw-w64-base/copyright package=gcc-mingw-w64-x86-64-posix
  local version exception
  version=$(dpkg-query -W -f='${Version}' "$package")
  # From its title to the end of its last section, "2. No Weakening of GCC Copyleft."
  exception=$(awk '/^GCC RUNTIME LIBRARY EXCEPTION$/ { on = 1 } on { print }
    on && /^requirements of the license of GCC\.$/ { done = 1; exit } END { exit !done }' "$copyright") ||
    { echo "No whole GCC Runtime Library Exception in $copyright" >&2; exit 1; }
  cat <<EOF
GCC runtime libraries in korvane.exe
====================================

korvane.exe was built with GCC ${version%%-*} for 64-bit Windows: Debian's MinGW-w64 cross
compiler with POSIX threads, package $package, version $version.

GCC links parts of its runtime libraries into the programs it builds: here libgcc and the C++
library libstdc++. They are Copyright (C) Free Software Foundation, Inc., and licensed under the
GNU General Public License, version 3 or (at your option) any later version, with version 3.1 of
the GCC Runtime Library Exception, which allows them to be part of a program under a licence of
its own, such as Korvane's. The exception follows, then the GNU General Public License, version 3.


$exception


EOF
  cat /usr/share/common-licenses/GPL-3
}

# A Debian copyright file as it reads on Windows: each licence it leaves to a file of
# /usr/share/common-licenses on Debian systems is named as a section at the end, where its text
# follows.
debian_copyright() {
  local copyright=$1 path title
  local paths=()
  mapfile -t paths < <(grep -o "/usr/share/common-licenses/[^' ]*" "$copyright" | sort -u)
  sed -e 's/On Debian systems the full text/The full text/' \
    -e "s|\`/usr/share/common-licenses/\([^' ]*\)' file|section \"\1\" at the end of this file|" \
    "$copyright"
  for path in "${paths[@]}"; do
    [ -f "$path" ] || { echo "$copyright names $path, which is missing" >&2; exit 1; }
    title=${path##*/}
    printf '\n\n%s\n%s\n\n' "$title" "${title//?/=}"
    cat "$path"
  done
}

version=$(sed -n 's/^project(korvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=korvane-$version-windows-x86_64
stage=$out/stage/$name
rm -rf "$out/stage"
mkdir -p "$stage/licenses"
cp "$out/korvane.exe" "$stage/"
sed "s/@VERSION@/$version/" "$root/packaging/windows/README.txt" >"$out/stage/README.txt"
crlf "$out/stage/README.txt" "$stage/README.txt"
crlf "$root/LICENSE" "$stage/LICENSE.txt"
# Everything linked into korvane.exe comes with its licence: GLFW and libepoxy from their source
# tarballs, stb and the MinGW-w64 runtime (with winpthreads) from the copyright files of the
# Debian packages they come from, and GCC's runtime libraries with the notice above.
crlf "$out/licenses/GLFW.txt" "$stage/licenses/GLFW.txt"
crlf "$out/licenses/libepoxy.txt" "$stage/licenses/libepoxy.txt"
for package in libstb-dev:stb mingw-w64-x86-64-dev:mingw-w64; do
  debian_copyright "/usr/share/doc/${package%%:*}/copyright" >"$out/stage/${package#*:}.txt"
  crlf "$out/stage/${package#*:}.txt" "$stage/licenses/${package#*:}.txt"
done
gcc_runtime_notice >"$out/stage/gcc-runtime.txt"
crlf "$out/stage/gcc-runtime.txt" "$stage/licenses/gcc-runtime.txt"
rm -f "$out/$name.zip"
(cd "$out/stage" && zip -q -X -r "$out/$name.zip" "$name")
echo "Built $out/korvane.exe ($(stat -c %s "$out/korvane.exe") bytes; debug symbols in" \
  "$out/korvane.debug) and $out/$name.zip ($(stat -c %s "$out/$name.zip") bytes)"
