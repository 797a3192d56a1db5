#!/usr/bin/env bash
# Installs a build with `cmake --install` into a scratch prefix and checks what a desktop and a
# Debian system need: the program and its launcher in bin/, a valid menu entry that runs the
# launcher, a 256x256 icon, AppStream metadata that validates and names the menu entry, manual
# pages that render without warnings, the licence as a machine-readable copyright file, a
# changelog, one version number in all of them, and a launcher that starts the program inside
# the per-user folder under every XDG_DATA_HOME.
# Usage: test_install.sh BUILD_DIR SCRATCH_DIR PROJECT_VERSION SOURCE_DIR
set -euo pipefail
build=$1
scratch=$2
version=$3
source_dir=$4
rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/prefix

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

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

# Compressed files carry neither a file name nor a time stamp, so a rebuild gives the same bytes.
gzip_without_name_or_time() {
    local header
    header=$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')
    [ "${header:0:6}" = "1f8b08" ] && [ $((0x${header:6:2} & 0x08)) -eq 0 ] &&
        [ "${header:8:8}" = "00000000" ]
}
renders_without_warnings() { # page, rendered text file: man's warnings are shown and fail
    MANWIDTH=80 man --warnings -l "$1" >"$2" 2>"$2.warnings" || return 1
    if [ -s "$2.warnings" ]; then
        sed 's/^/    /' "$2.warnings"
        return 1
    fi
    [ -s "$2" ]
}
for page in korvane korvane-launch; do
    file=$prefix/share/man/man6/$page.6.gz
    text=$scratch/$page.6.txt
    check "the manual page $page(6) is installed" test -f "$file"
    check "$page.6.gz has no name or time stamp" gzip_without_name_or_time "$file"
    check "$page(6) renders without warnings" renders_without_warnings "$file" "$text"
    # The NAME line is what apropos and whatis show.
    check "$page(6) has a whatis entry \"$page - ...\"" \
        bash -c 'lexgrog "$1" | grep -q ": \"$2 - [^\"]"' _ "$file" "$page"
    check "$page(6) carries version $version in its footer" \
        bash -c 'tail -n 1 "$1" | grep -q "^Korvane $2 "' _ "$text" "$version"
done

# The copyright file: Debian's machine-readable format, holding LICENSE's holder and text.
copyright=$prefix/share/doc/korvane/copyright
check "share/doc/korvane/copyright is installed" test -f "$copyright"
check "the copyright file is in the machine-readable format" \
    test "$(head -n 1 "$copyright")" = \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
check "the copyright file covers every file with LICENSE's copyright line" \
    bash -c 'grep -qx "Files: \*" "$1" &&
        [ "$(sed -n "s/^Copyright: //p" "$1")" = \
          "$(sed -n "s/^Copyright (c) //p" "$2")" ]' _ "$copyright" "$source_dir/LICENSE"
# The licence paragraph's text lines are indented by one space, an empty line written as " .".
sed -n '/^License: Expat$/,/^$/{/^ /p}' "$copyright" | sed 's/^ //; s/^\.$//' >"$scratch/licence"
check "the copyright file holds LICENSE's text as the Expat licence" \
    bash -c 'sed -n "/^Permission is hereby granted/,\$p" "$1" | cmp -s - "$2"' _ \
    "$source_dir/LICENSE" "$scratch/licence"

# The changelog: native version, so changelog.gz; its newest entry is this version, correctly dated.
changelog=$prefix/share/doc/korvane/changelog.gz
check "share/doc/korvane/changelog.gz is installed" test -f "$changelog"
check "changelog.gz has no name or time stamp" gzip_without_name_or_time "$changelog"
zcat "$changelog" >"$scratch/changelog"
parse_changelog() { dpkg-parsechangelog -l "$scratch/changelog" -S "$1" 2>/dev/null; }
check "the changelog's newest entry is korvane $version" \
    test "$(parse_changelog Source) $(parse_changelog Version)" = "korvane $version"
check "the changelog's date names the right weekday" \
    test "$(parse_changelog Date)" = "$(date -u -R -d "@$(parse_changelog Timestamp)")"

# AppStream metadata: named after its id, valid, linked to the installed menu entry.
metainfo=$(ls "$prefix"/share/metainfo/*.metainfo.xml 2>/dev/null || true)
check "one AppStream metadata file is installed" test "$(printf '%s' "$metainfo" | grep -c .)" = 1
xml_text() { # element (with attributes as written), file: the first such element's text
    sed -n "s|.*<$1>\(.*\)</${1%% *}>.*|\1|p" "$2" | head -n 1
}
check "the metadata file is named after its id" \
    test "$(basename "$metainfo")" = "$(xml_text id "$metainfo").metainfo.xml"
check "the metadata passes appstreamcli validate --no-net --pedantic" \
    bash -c 'appstreamcli validate --no-net --pedantic "$1" >"$2" 2>&1 || { sed "s/^/    /" "$2"; false; }' \
    _ "$metainfo" "$scratch/appstream.log"
check "the metadata's launchable is the installed menu entry" \
    test -f "$prefix/share/applications/$(xml_text 'launchable type="desktop-id"' "$metainfo")"
check "the metadata's newest release is version $version" \
    test "$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)" = "$version"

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
check "a launcher that finds no program anywhere exits with status 127" \
    bash -c 'env -i PATH=/usr/bin:/bin HOME="$1" "$2" 2>/dev/null; [ $? -eq 127 ]' _ "$home" \
    "$lone/korvane-launch"

# A folder that cannot be made stops the launcher with an error instead of running elsewhere.
touch "$scratch/not-a-folder"
rm -f "$record"
check "an unusable data folder stops the launcher" \
    bash -c '! env -i PATH=/usr/bin:/bin HOME="$1" KORVANE_TEST_RECORD="$2" XDG_DATA_HOME="$3" \
        "$4" 2>/dev/null && [ ! -e "$2" ]' _ "$home" "$record" "$scratch/not-a-folder" \
    "$fake_bin/korvane-launch"

finish_checks
