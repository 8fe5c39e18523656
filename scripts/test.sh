#!/usr/bin/env bash
# The test command: installs missing dependencies, checks the formatting of the lines the change
# touches, runs the tests of the code with threads of its own (the serial layer, the thread class,
# the dialog's behaviour and box server) under ThreadSanitizer, runs the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer (the dialog's tests included, on the offscreen
# platform), then configures with warnings as errors, builds everything and runs the whole test
# suite, then the Windows build under Wine, last the packages. Every sanitizer stops the test at
# its first finding. Each stage's time is printed when the command ends, however it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

stage_times=""
current_stage=""
report_stages() {
  local status=$?
  [ -n "$current_stage" ] && stage_times+="$(printf '%6s s  %s (failed here)' "$((SECONDS - stage_start))" "$current_stage")"$'\n'
  printf '\nTest command stages (%s s in all):\n%s' "$SECONDS" "$stage_times"
  return $status
}
trap report_stages EXIT
# stage NAME COMMAND...: runs one stage and keeps its time.
stage() {
  current_stage="$1"
  stage_start=$SECONDS
  "${@:2}"
  stage_times+="$(printf '%6s s  %s' "$((SECONDS - stage_start))" "$1")"$'\n'
  current_stage=""
}

dependencies_and_format() {
  bash scripts/install-deps.sh --windows --package
  bash scripts/check-format.sh
}

thread_sanitizer_build() {
  cmake -S . -B build-tsan -G Ninja -DR7K_WERROR=ON -DR7K_SANITIZE=thread -DR7K_BUILD_GUI=OFF \
    -DR7K_BUILD_BENCH=OFF
  cmake --build build-tsan --target serial_tests platform_tests dialog_behaviour_tests \
    dialog_behaviour_crc_test dialog_behaviour_invalid_image_test dialog_behaviour_missing_image_test
}

thread_sanitizer_tests() {
  for tests in serial dialog platform; do
    TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build-tsan/tests/$tests --output-on-failure \
      --timeout 300 -j2
  done
}

address_sanitizer_build() {
  cmake -S . -B build-asan -G Ninja -DR7K_WERROR=ON -DR7K_SANITIZE=address,undefined \
    -DR7K_BUILD_BENCH=OFF
  cmake --build build-asan
}

# The dialog on a real X server is left to the plain stage: the system's X keyboard library
# (libxkbcommon-x11) reads past a buffer of its own when Qt connects, and the sanitizer stops there.
address_sanitizer_tests() {
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --test-dir build-asan --output-on-failure --timeout 600 -j2 -E dialog_keys_xvfb_test
}

plain_build() {
  cmake -S . -B build -G Ninja -DR7K_WERROR=ON
  cmake --build build
}

plain_tests() { ctest --test-dir build --output-on-failure --timeout 300 -j2; }

# Windows: the cross build, its fake-based tests under Wine, then the Windows command line and the
# native dialog under Wine against the simulator of the Linux build.
windows_build() { bash scripts/build-windows.sh; }
windows_tests() { ctest --test-dir build-windows --output-on-failure --timeout 300; }
wine_tests() { bash tests/wine/run-wine-tests.sh build build-windows; }

# The packages: the Debian package and the Windows installer made by scripts/package.sh, then
# installed, used and removed (the Debian one on this machine, the installer in a Wine prefix).
package_tests() { bash tests/package/run-package-tests.sh; }

stage "dependencies and formatting" dependencies_and_format
stage "ThreadSanitizer build" thread_sanitizer_build
stage "ThreadSanitizer tests" thread_sanitizer_tests
stage "AddressSanitizer build" address_sanitizer_build
stage "AddressSanitizer tests" address_sanitizer_tests
stage "plain build" plain_build
stage "plain tests" plain_tests
stage "Windows build" windows_build
stage "Windows tests (fakes, under Wine)" windows_tests
stage "Windows programs under Wine" wine_tests
stage "packages" package_tests
