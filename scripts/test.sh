#!/usr/bin/env bash
# The test command: installs missing dependencies, configures with warnings as errors, builds
# everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DR7K_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure --timeout 300 -j2
