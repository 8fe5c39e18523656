#!/usr/bin/env bash
# The main job with no hardware: installs what is missing, builds everything, then flashes a
# simulated modem with the full embedded image.
#  - On a desktop (a display is set): starts the modem simulator as COM1 and opens the flash dialog;
#    pick COM1 and press Flash. Closing the dialog ends the simulator too.
#  - Without a display: flashes the simulator with the command-line front end, showing progress and
#    the result text.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/app/r7kflash ]; then
  build/sim/r7k-modem-sim --com 1 --runs 0 &
  sim=$!
  trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
  echo "The simulated modem is COM1: pick it in the dialog and press Flash."
  build/app/r7kflash
else
  build/cli/r7kflash-cli --simulate
fi
