#!/usr/bin/env bash
# Installs a build with `cmake --install` into a scratch prefix and checks what a desktop needs:
# the program and its launcher in bin/, a valid menu entry that runs the launcher, a 256x256 icon,
# and a launcher that starts the program inside the per-user folder under every XDG_DATA_HOME.
# Usage: test_install.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
build=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix

checks=0
failures=0
check() { # description, command...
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

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

check "bin/korvane is an executable" test -x "$prefix/bin/korvane"
check "bin/korvane-launch is an executable" test -x "$prefix/bin/korvane-launch"
desktop=$prefix/share/applications/korvane.desktop
check "the menu entry is installed" test -f "$desktop"
check "the menu entry passes desktop-file-validate" desktop-file-validate "$desktop"
check "the menu entry runs the launcher" grep -qx 'Exec=korvane-launch' "$desktop"
check "the menu entry names the korvane icon" grep -qx 'Icon=korvane' "$desktop"

icon=$prefix/share/icons/hicolor/256x256/apps/korvane.png
check "the icon is a 256x256 PNG" test "$(identify -format '%m %wx%h' "$icon" 2>/dev/null)" = "PNG 256x256"

# The launcher, with a stand-in for the program beside it that records where it was started and
# with which arguments.
fake_bin=$scratch/fake-bin
mkdir -p "$fake_bin"
cp "$prefix/bin/korvane-launch" "$fake_bin/"
cat >"$fake_bin/korvane" <<'FAKE'
#!/bin/sh
pwd >"$KORVANE_TEST_RECORD"
echo "$#" >>"$KORVANE_TEST_RECORD"
FAKE
chmod +x "$fake_bin/korvane"
record=$scratch/record
home=$scratch/home

launch_dir() { # runs the launcher with the given environment; prints the started program's folder
    rm -f "$record"
    (cd / && env -i PATH=/usr/bin:/bin HOME="$home" KORVANE_TEST_RECORD="$record" "$@" \
        "$fake_bin/korvane-launch") || return 1
    [ "$(sed -n 2p "$record")" = "0" ] || return 1 # the program takes no arguments
    sed -n 1p "$record"
}

check "without XDG_DATA_HOME it starts in ~/.local/share/korvane" \
    test "$(launch_dir)" = "$home/.local/share/korvane"
check "with XDG_DATA_HOME it starts in \$XDG_DATA_HOME/korvane" \
    test "$(launch_dir XDG_DATA_HOME="$scratch/data")" = "$scratch/data/korvane"
check "a relative XDG_DATA_HOME is ignored" \
    test "$(launch_dir XDG_DATA_HOME=relative/data)" = "$home/.local/share/korvane"
check "an empty XDG_DATA_HOME is ignored" \
    test "$(launch_dir XDG_DATA_HOME=)" = "$home/.local/share/korvane"

# Installed elsewhere than beside the program, the launcher finds it on PATH.
lone=$scratch/lone
mkdir -p "$lone"
cp "$prefix/bin/korvane-launch" "$lone/"
rm -f "$record"
(cd / && env -i PATH="$fake_bin:/usr/bin:/bin" HOME="$home" KORVANE_TEST_RECORD="$record" \
    "$lone/korvane-launch")
check "a launcher without the program beside it runs korvane from PATH" \
    test "$(sed -n 1p "$record")" = "$home/.local/share/korvane"

# A folder that cannot be made stops the launcher with an error instead of running elsewhere.
touch "$scratch/not-a-folder"
rm -f "$record"
check "an unusable data folder stops the launcher" \
    bash -c '! env -i PATH=/usr/bin:/bin HOME="$1" KORVANE_TEST_RECORD="$2" XDG_DATA_HOME="$3" \
        "$4" 2>/dev/null && [ ! -e "$2" ]' _ "$home" "$record" "$scratch/not-a-folder" \
    "$fake_bin/korvane-launch"

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
