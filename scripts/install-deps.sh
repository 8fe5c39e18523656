#!/usr/bin/env bash
# Installs what building and testing the tool needs, from Debian's packages. Runs apt-get only when
# a package is missing, and refreshes the package lists first in that case. With --windows it adds
# the cross build's packages: mingw-w64 (posix threads), GoogleTest's sources, Wine, and ImageMagick
# for the native dialog's screenshot (its tests use Xvfb and xdotool, in the base list).
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev libgl1-mesa-dev fonts-liberation2 python3 python3-crcmod xvfb xauth
          xdotool clang-format git)
if [ "${1:-}" = "--windows" ]; then
  packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine64 imagemagick)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
