#!/usr/bin/env bash
# Soak (not part of the test command, about ten minutes): 200 flashing runs in one process against
# simulated modems, most without wire delays, each with a random fault, some cut short by a Ctrl-C
# at a random moment. Reports every run whose result disagrees with its fault, any success with an
# image that did not arrive intact, any hang, any port left open and any descriptor the runs leave
# behind. --fast-replies makes the runs take the loader's replies as the command line's option of
# that name does. Arguments go to the soak program, e.g.
#   bash scripts/soak.sh --runs 500 --parallel 2 --seed 42 --verbose
#   bash scripts/soak.sh --runs 1000 --parallel 8 --fast-replies
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DR7K_WERROR=ON >/dev/null
cmake --build build --target r7k_soak
build/tests/soak/r7k_soak "$@"
