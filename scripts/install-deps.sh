#!/usr/bin/env bash
# Installs what building and testing the tool needs, from Debian's packages. Runs apt-get only when
# a package is missing, and refreshes the package lists first in that case. With --windows it adds
# the cross build's packages: mingw-w64 (posix threads), GoogleTest's sources, Wine, and ImageMagick
# for the native dialog's screenshot (its tests use Xvfb and xdotool, in the base list); with
# --package what the packages are made and checked with: help2man (man pages), netpbm (the PNG
# icon), file and dpkg-dev (CPack's library dependencies), NSIS (the Windows installer), man-db,
# desktop-file-utils, lintian and appstream (the package test). The JSON and command-line libraries
# (nlohmann-json, CLI11) are header-only and in the base list: the Windows cross build uses the same
# headers. The flags combine. locales brings the sources from which a test makes a locale whose
# decimal mark is a comma.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev libgl1-mesa-dev fonts-liberation2 python3 python3-crcmod xvfb xauth
          xdotool clang-format git nlohmann-json3-dev libcli11-dev locales)
for flag in "$@"; do
  case "$flag" in
    --windows) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine64
               imagemagick) ;;
    --package) packages+=(help2man netpbm file dpkg-dev nsis man-db desktop-file-utils
               lintian appstream) ;;
    *) echo "install-deps: unknown flag $flag" >&2; exit 2 ;;
  esac
done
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
