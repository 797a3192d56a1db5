#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages Korvane needs to build, run and test ("dev": and to run
# the CI checks, benchmarks and packaging checks). Safe to re-run:
# it only installs what is missing. As root it uses apt-get (waiting for another run of the
# package manager to finish); otherwise it prints the command to run and exits with status 1.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# What building, running and the test command need.
packages=(
  build-essential cmake pkg-config
  libglfw3-dev libepoxy-dev libstb-dev
  libgl1-mesa-dri libglx-mesa0
  # The window library opens these at run time and its package depends on none of them: the
  # X cursor library for the hidden pointer in look mode, RandR for the monitor and its video
  # mode that fullscreen covers, Xinerama for telling a window manager which monitor that is.
  libxcursor1 libxrandr2 libxinerama1
  libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils imagemagick python3-xlib python3-pil desktop-file-utils
  # The end-to-end cases of a desktop: a window manager, and xrandr to change the display's mode.
  icewm x11-xserver-utils
  appstream man-db lintian
)
what="building, running and testing it"
# "setup.sh dev" adds the tools of the CI checks, benchmarks and packaging checks.
if [ "${1:-}" = "dev" ]; then
  what+=", and for the CI checks, benchmarks and packaging checks,"
  packages+=(
    gnuplot-nox time
    clang-format clang-tidy cppcheck debootstrap git
    clang-14 libclang-rt-14-dev
    # Two monitors for the end-to-end suite: Xorg with the dummy video driver (Xvfb has one).
    xserver-xorg-core xserver-xorg-video-dummy
  )
fi

install_missing "$what" "${packages[@]}"
