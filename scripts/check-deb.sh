#!/usr/bin/env bash
# Builds the Debian package and shows that it installs and runs on a clean Debian bookworm.
#
# Usage (as root): scripts/check-deb.sh
# 1. builds build-pkg/ and makes korvane_VERSION_ARCH.deb with CPack;
# 2. makes a fresh minimal bookworm root with debootstrap, from the Debian mirror apt uses here;
# 3. installs the .deb there with apt, which has to find every dependency on its own, and checks
#    that this brought the X libraries the window library opens at run time;
# 4. starts a virtual X server (start_xvfb, through xvfb-run), shares its socket and its cookie with the root and
#    runs the menu entry's command as an ordinary user of the root;
# 5. checks that the window appears and shows a picture, that holding the right button hides and
#    captures the pointer and releasing it shows the pointer again, that F11 covers the screen and
#    a second F11 brings the window back, that config.txt (the defaults of tests/data/settings.txt)
#    and help.txt (tests/data/help.txt) are written into the user's ~/.local/share/korvane and
#    that error.log there stays empty, and that Esc ends the program.
# Takes a few minutes (debootstrap and the Mesa packages dominate) and needs the network to the
# mirror, so it is not part of CI. KORVANE_DEB_WORK (default /var/tmp/korvane-deb-check) holds
# the root, the logs and a screenshot; the root is left there for inspection and made anew on
# the next run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
src=$(repo_root)

require_root

work=${KORVANE_DEB_WORK:-/var/tmp/korvane-deb-check}
build=${KORVANE_DEB_BUILD:-$src/build-pkg}
root=$work/root
user=player
home=/home/$user
data=$root$home/.local/share/korvane
# The X libraries that the window library opens at run time for the program's features, and
# that its own package does not depend on.
runtime_x_libs=(libxcursor1 libxrandr2 libxinerama1)
step() { echo "==> $*"; }
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

# ---- 4 and 5: the program under the virtual X server, in a subshell of its own -----------------
under_x() (
    korvane_pid=
    cleanup_x() {
        if [ -n "$korvane_pid" ] && kill -0 "$korvane_pid" 2>/dev/null; then
            kill "$korvane_pid" 2>/dev/null || true
            wait "$korvane_pid" 2>/dev/null || true
        fi
        if mountpoint -q "$root/tmp/.X11-unix"; then
            umount "$root/tmp/.X11-unix" || umount -l "$root/tmp/.X11-unix" || true
        fi
    }
    trap cleanup_x EXIT
    display=${DISPLAY#:}
    display=${display%%.*}
    mkdir -p "$root/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
    # The server only accepts clients with its cookie; the program's user gets a copy of its own.
    uid=$(in_root id -u "$user")
    install -m 600 -o "$uid" -g "$(in_root id -g "$user")" "$XAUTHORITY" "$root$home/.Xauthority"

    exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/korvane.desktop")
    step "Running the menu entry's command as $user inside the root: $exec_line"
    # The driver's own thread count keeps the software rasteriser's frames comparable; the program
    # itself reads no environment variables.
    chroot --userspec="$user:$user" "$root" env -i HOME="$home" USER="$user" PATH=/usr/bin:/bin \
        DISPLAY=":$display" XAUTHORITY="$home/.Xauthority" LP_NUM_THREADS=2 \
        sh -c "cd && exec $exec_line" &
    korvane_pid=$!

    failed=0
    fail() { echo "FAILED: $*" >&2; failed=1; }
    # Waits up to $1 seconds, polling every 0.2 s, until the command that follows succeeds.
    wait_for() {
        local deadline=$((SECONDS + $1))
        shift
        until "$@"; do
            [ "$SECONDS" -lt "$deadline" ] || return 1
            kill -0 "$korvane_pid" 2>/dev/null || return 1
            sleep 0.2
        done
    }
    geometry() { # "X,Y WIDTHxHEIGHT" of the window on the screen
        xwininfo -id "$wid" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
                                   /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x "," y " " w "x" h }'
    }
    geometry_is() { [ "$(geometry)" = "$1" ]; }
    # The pointer the server shows, through XFixes: "hidden" when its image has no visible pixel.
    pointer_image() {
        /usr/bin/python3 -c '
from Xlib import display
d = display.Display()
d.xfixes_query_version()
image = d.xfixes_get_cursor_image(d.screen().root)
print("hidden" if all((argb >> 24) & 0xFF == 0 for argb in image.cursor_image) else "shown")'
    }
    pointer_is() { [ "$(pointer_image)" = "$1" ]; }
    pointer_at() { [ "$(xdotool getmouselocation --shell | sed -n 's/^[XY]=//p' | paste -sd,)" = "$1" ]; }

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
    lit() {
        import -window "$wid" "$shot" 2>/dev/null &&
            [ "$(convert "$shot" -format '%[fx:maxima]' info: 2>/dev/null)" != "0" ]
    }
    if wait_for 90 lit; then picture=yes; else picture=no; fi
    echo "Picture in the window: $picture (screenshot: $shot)"
    windowed=$(geometry)
    echo "Window placement: $windowed"

    step "Look mode: holding the right mouse button in the window"
    if [ -z "$(pointer_image)" ]; then
        echo "FAILED: cannot read the pointer's image through XFixes" >&2
        exit 1
    fi
    read -r wx wy < <(geometry | awk -F '[, x]' '{ print $1, $2 }')
    centre="$((wx + 100)),$((wy + 75))"
    xdotool mousemove "$((wx + 60))" "$((wy + 75))"
    wait_for 30 pointer_is shown || fail "the pointer is not shown over the window before the press"
    echo "Before the press: pointer $(pointer_image)"
    xdotool mousedown 3
    if wait_for 60 pointer_is hidden; then
        echo "Right button held: pointer hidden"
    else
        fail "the pointer stays visible while the right button is held"
    fi
    # Captured, the program puts the pointer back in the middle of the window after each movement.
    xdotool mousemove_relative 30 0
    if wait_for 60 pointer_at "$centre"; then
        echo "Right button held: pointer moved and re-centred at $centre"
    else
        fail "the held pointer was not captured (it is at $(xdotool getmouselocation), not $centre)"
    fi
    xdotool mouseup 3
    if wait_for 60 pointer_is shown; then
        echo "Right button released: pointer shown"
    else
        fail "the pointer stays hidden after the release"
    fi

    step "Fullscreen: F11 twice"
    screen=$(xdpyinfo | sed -n 's/^ *dimensions: *\([0-9]*x[0-9]*\) pixels.*/\1/p')
    # Keys go to the focused window through XTest, like a keyboard's.
    xdotool windowfocus --sync "$wid"
    xdotool key F11
    if wait_for 120 geometry_is "0,0 $screen"; then
        echo "After F11: $(geometry)"
    else
        fail "F11 did not cover the screen (the window is at $(geometry), the screen is $screen)"
    fi
    xdotool windowfocus --sync "$wid"
    xdotool key F11
    if wait_for 120 geometry_is "$windowed"; then
        echo "After F11 again: $(geometry)"
    else
        fail "a second F11 did not bring the window back to $windowed (it is at $(geometry))"
    fi

    step "Files in $home/.local/share/korvane"
    in_root ls -l "$home/.local/share/korvane"
    echo "--- config.txt"
    cat "$data/config.txt"
    echo "--- help.txt: $(wc -c <"$data/help.txt") bytes, first line: $(head -n 1 "$data/help.txt")"
    echo "--- error.log: $(wc -c <"$data/error.log") bytes"
    cat "$data/error.log"

    step "Pressing Esc"
    xdotool windowfocus --sync "$wid"
    xdotool key Escape
    status=
    for _ in $(seq 1 120); do
        if ! kill -0 "$korvane_pid" 2>/dev/null; then
            status=0
            wait "$korvane_pid" || status=$?
            korvane_pid=
            break
        fi
        sleep 0.5
    done
    echo "Exit status after Esc: ${status:-still running}"

    [ "$picture" = yes ] || fail "the window never showed a picture"
    [ -s "$data/config.txt" ] || fail "config.txt was not written"
    cmp -s "$data/config.txt" <(test_settings | cut -d' ' -f1,2) ||
        fail "config.txt is not the default settings of tests/data/settings.txt"
    cmp -s "$data/help.txt" "$src/tests/data/help.txt" || fail "help.txt is not tests/data/help.txt"
    [ -f "$data/error.log" ] || fail "error.log was not created"
    [ ! -s "$data/error.log" ] || fail "error.log is not empty"
    [ "$(stat -c %u "$data/config.txt")" = "$uid" ] || fail "config.txt does not belong to $user"
    [ "${status:-}" = 0 ] || fail "the program did not end with status 0 after Esc"
    exit "$failed"
)

"$src/scripts/setup.sh" dev
mkdir -p "$work"
cleanup() {
    stop_xvfb
    if mountpoint -q "$root/proc" 2>/dev/null; then umount "$root/proc" || umount -l "$root/proc" || true; fi
}
trap cleanup EXIT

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
# The root is made for this machine's architecture, and the package's program runs in it natively:
# a package for another one (a KORVANE_DEB_BUILD of a cross build) is stopped here, by its own
# Architecture field.
deb_arch=$(dpkg-deb -f "$deb" Architecture)
if [ "$deb_arch" != "$(dpkg --print-architecture)" ]; then
    echo "$(basename "$deb") is for $deb_arch, and this check runs packages of this machine's" \
        "architecture ($(dpkg --print-architecture)) only; scripts/build-arm64.sh and" \
        "scripts/test-arm64.sh check an arm64 package." >&2
    exit 1
fi

# ---- 2. a clean bookworm root ---------------------------------------------------------------------
step "Making a clean Debian bookworm root in $root"
cleanup
make_bookworm_root "$root" "$work/debootstrap.log"
mount -t proc proc "$root/proc"
for p in "${runtime_x_libs[@]}"; do
    if in_root dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        echo "$p is already in the fresh root; the check below cannot show that the package brings it" >&2
        exit 1
    fi
done
echo "Not in the fresh root: ${runtime_x_libs[*]}"

# ---- 3. install with apt ---------------------------------------------------------------------------
step "Installing $(basename "$deb") with apt inside the root"
cp "$deb" "$root/tmp/"
in_root apt-get -o DPkg::Lock::Timeout="$APT_LOCK_TIMEOUT_S" update -q >"$work/apt.log" 2>&1 ||
    { tail -n 20 "$work/apt.log" >&2; exit 1; }
in_root apt-get -o DPkg::Lock::Timeout="$APT_LOCK_TIMEOUT_S" install -y -q --no-install-recommends \
    "/tmp/$(basename "$deb")" \
    >>"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log" >&2; exit 1; }
grep -E '^(Setting up korvane|[0-9]+ upgraded, [0-9]+ newly installed)' "$work/apt.log"
in_root dpkg-query -W -f='${Package} ${Version} ${Status}\n' korvane libglfw3 libepoxy0 libstb0 \
    libgl1 libglx-mesa0 libgl1-mesa-dri "${runtime_x_libs[@]}"
echo "Installed as dependencies (apt-mark showauto):" \
    "$(in_root apt-mark showauto "${runtime_x_libs[@]}" | paste -sd ' ')"
for p in "${runtime_x_libs[@]}"; do
    if ! in_root apt-mark showauto "$p" | grep -qx "$p"; then
        echo "FAILED: installing the package did not bring $p" >&2
        exit 1
    fi
done
echo "The libraries the window library opens at run time, as the dynamic loader finds them:"
in_root ldconfig -p | grep -E 'lib(Xcursor\.so\.1|Xrandr\.so\.2|Xinerama\.so\.1) '
in_root sh -c 'ls -l /usr/bin/korvane /usr/bin/korvane-launch /usr/share/applications/korvane.desktop \
    /usr/share/icons/hicolor/256x256/apps/korvane.png'
echo "Libraries of the installed program, resolved inside the root:"
in_root ldd /usr/bin/korvane
if in_root ldd /usr/bin/korvane | grep -q 'not found'; then
    echo "FAILED: a library of the installed program is missing" >&2
    exit 1
fi
in_root useradd --create-home --shell /bin/sh "$user"

# ---- 4. and 5. under a virtual X server ------------------------------------------------------------
step "Starting a virtual X server"
start_xvfb "$work/xvfb.log"
echo "The X server is on $DISPLAY (cookie in $XAUTHORITY)"
under_x || exit 1
stop_xvfb
echo "check-deb: the package installs on a clean bookworm with the libraries it needs," \
    "and the program starts and runs there"
