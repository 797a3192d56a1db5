#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages Korvane needs to build, run and test. Safe to re-run:
# it only installs what is missing. As root it uses apt-get; otherwise it prints the command.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libglfw3-dev libepoxy-dev libstb-dev
  libgl1-mesa-dri libglx-mesa0
  libgtest-dev libbenchmark-dev
  xvfb xdotool x11-utils imagemagick python3-xlib
  gnuplot-nox
  clang-format clang-tidy cppcheck debootstrap desktop-file-utils
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Korvane needs these packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  echo "then run this command again." >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
