#!/usr/bin/env bash
# Makes docs/screenshot-dialog-windows-during-run.png: the native Windows dialog (r7kflash.exe,
# the full firmware image) under Wine, half way through a run against the modem simulator (without
# wire delays), grabbed from a virtual X server of its own. The picture shows the dialog's client
# area: without a window manager nobody draws a title bar around it.
#
# usage: scripts/screenshot-dialog-windows.sh [LINUX_BUILD_DIR] [WINDOWS_BUILD_DIR]
set -euo pipefail
if [ -z "${R7K_SHOT_DISPLAY_READY:-}" ]; then
  bash "$(dirname "$0")/install-deps.sh" --windows  # Xvfb, xdotool, ImageMagick, Wine
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    env R7K_SHOT_DISPLAY_READY=1 bash "$0" "$@"
fi
cd "$(dirname "$0")/.."
root="$(pwd)"
linux_build=${1:-build}
windows_build=${2:-build-windows}
[ -f "$linux_build/CMakeCache.txt" ] || cmake -S . -B "$linux_build" -G Ninja
cmake --build "$linux_build" -j2 --target r7k-modem-sim
[ -f "$windows_build/CMakeCache.txt" ] || bash scripts/build-windows.sh
cmake --build "$windows_build" -j2 --target r7kflash r7k_dialog_probe
linux_build="$(cd "$linux_build" && pwd)"
windows_build="$(cd "$windows_build" && pwd)"

source tests/wine/wine-test-env.sh
# A server for this display (see tests/wine/run-wine-dialog-tests.sh).
start_wine_server >/dev/null 2>&1
probe() { timeout 120 scripts/wine-run.sh "$windows_build/tests/win32/r7k_dialog_probe.exe" "$@" | tr -d '\r'; }

start_sim_as 3 --fast --timeout 300

LD_PRELOAD="$shim" timeout 300 scripts/wine-run.sh "$windows_build/app_win32/r7kflash.exe" \
  >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 100); do probe state >/dev/null 2>&1 && break; sleep 0.3; done
sleep 0.5
xdotool key --delay 150 alt+p Down Down Down alt+a
read -r left top width height < <(probe wait-progress 50 240)
import -window root -crop "${width}x${height}+${left}+${top}" +repage \
  docs/screenshot-dialog-windows-during-run.png
echo "docs/screenshot-dialog-windows-during-run.png (${width} x ${height})"
