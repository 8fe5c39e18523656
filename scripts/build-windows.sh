#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64 into build-windows/: the flash dialog
# build-windows/app_win32/r7kflash.exe and the command line build-windows/cli/r7kflash-cli.exe
# (both statically linked: no DLL needs to go with them) and the Windows tests. Installs what it needs from Debian's packages, Wine included: the build runs
# its generators under Wine, and the tests run there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --windows
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DR7K_WERROR=ON "$@"
cmake --build build-windows
echo "build-windows/app_win32/r7kflash.exe build-windows/cli/r7kflash-cli.exe"
