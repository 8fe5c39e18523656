#!/usr/bin/env bash
# Makes docs/screenshot-dialog-during-run.png: the real flash dialog, half way through a run
# against the modem simulator, grabbed from its widgets on Qt's offscreen platform (no display
# needed).
#
# usage: scripts/screenshot-dialog.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja
cmake --build "$build" -j2 --target r7k_dialog_screenshot
QT_QPA_PLATFORM=offscreen "$build/tests/app/r7k_dialog_screenshot" docs/screenshot-dialog-during-run.png
