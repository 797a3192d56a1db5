#!/usr/bin/env bash
# Builds the Debian package and shows that it installs and runs on a clean Debian bookworm.
#
# Usage (as root): scripts/check-deb.sh
# 1. builds build-pkg/ and makes korvane_VERSION_ARCH.deb with CPack;
# 2. makes a fresh minimal bookworm root with debootstrap, from the Debian mirror apt uses here;
# 3. installs the .deb there with apt, which has to find every dependency on its own;
# 4. starts a virtual X server (Xvfb) on a free display :50..:59, shares its socket with the root
#    and runs the menu entry's command as an ordinary user of the root;
# 5. checks that the window appears, that config.txt and help.txt are written into the user's
#    ~/.local/share/korvane and that error.log there stays empty, and that Esc ends the program.
# Takes a few minutes (debootstrap and the Mesa packages dominate) and needs the network to the
# mirror, so it is not part of CI. KORVANE_DEB_WORK (default /var/tmp/korvane-deb-check) holds
# the root, the logs and a screenshot; the root is left there for inspection and made anew on
# the next run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
src=$(repo_root)

if [ "$(id -u)" -ne 0 ]; then
    echo "check-deb.sh needs root (debootstrap, chroot and mount)." >&2
    exit 1
fi
"$src/scripts/setup.sh" dev

work=${KORVANE_DEB_WORK:-/var/tmp/korvane-deb-check}
build=${KORVANE_DEB_BUILD:-$src/build-pkg}
root=$work/root
user=player
mkdir -p "$work"
step() { echo "==> $*"; }

mirror=$(debian_mirror 2>/dev/null | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian}

xvfb_pid=
korvane_pid=
cleanup() {
    if [ -n "$korvane_pid" ] && kill -0 "$korvane_pid" 2>/dev/null; then
        kill "$korvane_pid" 2>/dev/null || true
        wait "$korvane_pid" 2>/dev/null || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    local m
    for m in "$root/tmp/.X11-unix" "$root/proc"; do
        if mountpoint -q "$m" 2>/dev/null; then umount "$m" || umount -l "$m" || true; fi
    done
}
trap cleanup EXIT

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

# ---- 1. the package -----------------------------------------------------------------------------
step "Building the package in $build"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=OFF >"$work/cmake.log"
cmake --build "$build" -j"$(nproc)" >>"$work/cmake.log"
rm -f "$build"/korvane_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log")
deb=$(ls "$build"/korvane_*.deb)
echo "$deb"
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"

# ---- 2. a clean bookworm root ---------------------------------------------------------------------
step "Making a clean Debian bookworm root in $root from $mirror"
cleanup
if [ -n "$(findmnt -R -n -o TARGET "$root" 2>/dev/null || true)" ]; then
    echo "Something is still mounted under $root; not removing it." >&2
    exit 1
fi
rm -rf --one-file-system "$root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
tail -n 1 "$work/debootstrap.log"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"

# ---- 3. install with apt ---------------------------------------------------------------------------
step "Installing $(basename "$deb") with apt inside the root"
cp "$deb" "$root/tmp/"
in_root apt-get update -q >"$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log" >&2; exit 1; }
in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" \
    >>"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log" >&2; exit 1; }
grep -E '^(Setting up korvane|[0-9]+ upgraded, [0-9]+ newly installed)' "$work/apt.log"
in_root dpkg-query -W -f='${Package} ${Version} ${Status}\n' korvane libglfw3 libepoxy0 libstb0 \
    libgl1 libglx-mesa0 libgl1-mesa-dri
in_root sh -c 'ls -l /usr/bin/korvane /usr/bin/korvane-launch /usr/share/applications/korvane.desktop \
    /usr/share/icons/hicolor/256x256/apps/korvane.png'
echo "Libraries of the installed program, resolved inside the root:"
in_root ldd /usr/bin/korvane
if in_root ldd /usr/bin/korvane | grep -q 'not found'; then
    echo "FAILED: a library of the installed program is missing" >&2
    exit 1
fi
in_root useradd --create-home --shell /bin/sh "$user"

# ---- 4. run the menu entry's command under a virtual X server ---------------------------------------
display=
for n in $(seq 50 59); do
    if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
        display=$n
        break
    fi
done
[ -n "$display" ] || { echo "No free X display in :50..:59" >&2; exit 1; }
step "Starting Xvfb :$display and sharing its socket with the root"
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"

exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/korvane.desktop")
home=/home/$user
data=$root$home/.local/share/korvane
step "Running the menu entry's command as $user inside the root: $exec_line"
# The driver's own thread count keeps the software rasteriser's frames comparable; the program
# itself reads no environment variables.
chroot --userspec="$user:$user" "$root" env -i HOME="$home" USER="$user" PATH=/usr/bin:/bin \
    DISPLAY=":$display" LP_NUM_THREADS=2 sh -c "cd && exec $exec_line" &
korvane_pid=$!

wid=$(wait_for_korvane_window "$korvane_pid" 120 0.5)
if [ -z "$wid" ]; then
    echo "FAILED: no window titled Korvane appeared" >&2
    cat "$data/error.log" >&2 2>/dev/null || true
    exit 1
fi
echo "Window $wid: $(xwininfo -id "$wid" | sed -n 's/^xwininfo: Window id: [^ ]* //p')"
xprop -id "$wid" WM_CLASS
# Small frames are fast on the software rasteriser; wait for a picture, then take a screenshot.
xdotool windowsize "$wid" 200 150
shot=$work/screenshot.png
picture=no
for _ in $(seq 1 90); do
    sleep 1
    kill -0 "$korvane_pid" 2>/dev/null || break
    import -window "$wid" "$shot" 2>/dev/null || continue
    if [ "$(convert "$shot" -format '%[fx:maxima]' info: 2>/dev/null)" != "0" ]; then
        picture=yes
        break
    fi
done
echo "Picture in the window: $picture (screenshot: $shot)"

# ---- 5. the program's files, and a clean exit -------------------------------------------------------
step "Files in $home/.local/share/korvane"
in_root ls -l "$home/.local/share/korvane"
echo "--- config.txt"
cat "$data/config.txt"
echo "--- help.txt: $(wc -c <"$data/help.txt") bytes, first line: $(head -n 1 "$data/help.txt")"
echo "--- error.log: $(wc -c <"$data/error.log") bytes"
cat "$data/error.log"

step "Pressing Esc"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --window "$wid" Escape
status=
for _ in $(seq 1 60); do
    if ! kill -0 "$korvane_pid" 2>/dev/null; then
        status=0
        wait "$korvane_pid" || status=$?
        korvane_pid=
        break
    fi
    sleep 0.5
done
echo "Exit status after Esc: ${status:-still running}"

failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }
[ "$picture" = yes ] || fail "the window never showed a picture"
[ -s "$data/config.txt" ] || fail "config.txt was not written"
[ "$(wc -l <"$data/config.txt")" -eq 6 ] || fail "config.txt does not have six lines"
[ -s "$data/help.txt" ] || fail "help.txt was not written"
[ -f "$data/error.log" ] || fail "error.log was not created"
[ ! -s "$data/error.log" ] || fail "error.log is not empty"
[ "$(stat -c %u "$data/config.txt")" = "$(in_root id -u "$user")" ] ||
    fail "config.txt does not belong to $user"
[ "${status:-}" = 0 ] || fail "the program did not end with status 0 after Esc"
if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "check-deb: the package installs on a clean bookworm and the program starts and runs there"
