#!/usr/bin/env bash
# The test command: installs missing dependencies, checks the formatting of the lines the change
# touches, runs the tests of the code with threads of its own (the serial layer, the thread class,
# the dialog's behaviour and box server) under ThreadSanitizer, runs the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer (the dialog's tests included, on the offscreen
# platform), then configures with warnings as errors, builds everything and runs the whole test
# suite, then the Windows build under Wine, last the packages. Every sanitizer stops the test at
# its first finding.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --windows --package
bash scripts/check-format.sh

cmake -S . -B build-tsan -G Ninja -DR7K_WERROR=ON -DR7K_SANITIZE=thread -DR7K_BUILD_GUI=OFF \
  -DR7K_BUILD_BENCH=OFF
cmake --build build-tsan --target serial_tests platform_tests dialog_behaviour_tests \
  dialog_behaviour_crc_test dialog_behaviour_invalid_image_test dialog_behaviour_missing_image_test
for tests in serial dialog platform; do
  TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build-tsan/tests/$tests --output-on-failure \
    --timeout 300 -j2
done

# The dialog on a real X server is left to the plain stage: the system's X keyboard library
# (libxkbcommon-x11) reads past a buffer of its own when Qt connects, and the sanitizer stops there.
cmake -S . -B build-asan -G Ninja -DR7K_WERROR=ON -DR7K_SANITIZE=address,undefined \
  -DR7K_BUILD_BENCH=OFF
cmake --build build-asan
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  ctest --test-dir build-asan --output-on-failure --timeout 600 -j2 -E dialog_keys_xvfb_test

cmake -S . -B build -G Ninja -DR7K_WERROR=ON
cmake --build build
ctest --test-dir build --output-on-failure --timeout 300 -j2

# Windows: the cross build, its fake-based tests under Wine, then the Windows command line and the
# native dialog under Wine against the simulator of the Linux build.
bash scripts/build-windows.sh
ctest --test-dir build-windows --output-on-failure --timeout 300
bash tests/wine/run-wine-tests.sh build build-windows

# The packages: the Debian package and the Windows installer made by scripts/package.sh, then
# installed, used and removed (the Debian one on this machine, the installer in a Wine prefix).
bash tests/package/run-package-tests.sh
