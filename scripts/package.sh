#!/usr/bin/env bash
# Makes the packages in dist/:
#   r7kflash_<version>_amd64.deb        CPack's Debian package of a Release build in build-package/
#   r7kflash-setup-<version>.exe        the NSIS installer of the Windows build (build-windows/)
# The Debian package comes first, so it is there even when the Windows part fails. Installs what it
# needs from Debian's packages.
#
# usage: scripts/package.sh [--deb | --setup]   (one of the two only; default both)
set -euo pipefail
cd "$(dirname "$0")/.."
make_deb=1
make_setup=1
case "${1:-}" in
  "") ;;
  --deb) make_setup=0 ;;
  --setup) make_deb=0 ;;
  *) echo "usage: scripts/package.sh [--deb | --setup]" >&2; exit 2 ;;
esac

flags=(--package)
[ "$make_setup" -eq 0 ] || flags+=(--windows)
bash scripts/install-deps.sh "${flags[@]}"
mkdir -p dist

if [ "$make_deb" -eq 1 ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Release at -O2, as Debian builds its packages (GCC 12 at -O3 also warns falsely about
  # std::string's own copies, which -Werror would stop at).
  cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DBUILD_TESTING=OFF -DR7K_BUILD_BENCH=OFF -DR7K_BUILD_GUI=ON -DR7K_WERROR=ON "${launcher[@]}"
  cmake --build build-package
  rm -f build-package/cpack/r7kflash_*.deb
  (cd build-package && cpack -G DEB)
  deb=$(ls build-package/cpack/r7kflash_*.deb)
  rm -f dist/r7kflash_*.deb
  cp "$deb" dist/
  echo "dist/$(basename "$deb")"
fi

if [ "$make_setup" -eq 1 ]; then
  bash scripts/build-windows.sh
  rm -f build-windows/packaging/r7kflash-setup-*.exe
  makensis -V2 -NOCD build-windows/packaging/r7kflash.nsi
  setup=$(ls build-windows/packaging/r7kflash-setup-*.exe)
  rm -f dist/r7kflash-setup-*.exe
  cp "$setup" dist/
  echo "dist/$(basename "$setup")"
fi
