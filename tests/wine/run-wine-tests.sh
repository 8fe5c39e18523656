#!/usr/bin/env bash
# The Windows programs under Wine against the Linux modem simulator: the command line here, the
# native dialog in run-wine-dialog-tests.sh (called at the end). Each case starts the
# simulator on a pseudo-terminal, makes it COMn of the Wine prefix (a dosdevices/comN link) and
# runs r7kflash-cli.exe on it with the pty shim preloaded (a pty has no modem lines; see
# pty_modem_lines.c). Checks exit statuses, result codes and the simulator's verdict on the image;
# every run is bounded, so a hang fails the case instead of the suite.
#
# usage: tests/wine/run-wine-tests.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
linux_build="$(cd "${1:?Linux build folder}" && pwd)"
windows_build="$(cd "${2:?Windows build folder}" && pwd)"
cli_small="$windows_build/tests/win32/r7kflash-cli-small.exe"
cli_full="$windows_build/cli/r7kflash-cli.exe"
background_test="$windows_build/tests/win32/win32_background_test.exe"
run_limit=180  # seconds a case may take before it counts as a hang

source "$root/tests/wine/wine-test-env.sh"
start_wine_server

# start_sim ARGS...: the simulator as COM7 of the ports folder and of the Wine prefix.
start_sim() { start_sim_as 7 --timeout "$run_limit" "$@"; }

stop_sim() {
  wait "$sim_pid" 2>/dev/null
  local status=$?
  sim_pid=""
  unlink_port 7
  return $status
}

# run_cli EXE ARGS...: the Windows program under Wine; sets $status and $output.
run_cli() {
  local exe="$1"
  shift
  output="$(LD_PRELOAD="$shim" timeout "$run_limit" "$root/scripts/wine-run.sh" "$exe" "$@" 2>&1)"
  status=$?
}

# expect_run NAME EXPECTED_STATUS EXPECTED_RESULT_CODE SIM_ARGS...
expect_run() {
  local name="$1" want_status="$2" want_code="$3"
  shift 3
  local started=$SECONDS
  start_sim "$@"
  run_cli "$cli_small" --port COM7 --yes
  stop_sim
  local took=$((SECONDS - started))
  if [ "$status" -eq "$want_status" ] && grep -q "COM7: result $want_code:" <<<"$output"; then
    pass "$name (exit $status, result $want_code, ${took} s)"
  else
    fail "$name: wanted exit $want_status and result $want_code, got exit $status"
    echo "$output" | tail -8
  fi
}

# 0. The program itself: its string table is a real resource, and --simulate is refused.
run_cli "$cli_full" --version
version_status=$status
version_output="$output"
run_cli "$cli_full" --simulate
if [ "$version_status" -eq 0 ] && grep -q "r7kflash-cli.exe [0-9.]* (R7K_UHF)" <<<"$version_output" &&
  [ "$status" -eq 2 ] && grep -q "not available on Windows" <<<"$output"; then
  pass "--version with the modem name from the string table; --simulate refused"
else
  fail "program basics: --version exit $version_status, --simulate exit $status"
  echo "$version_output"
  echo "$output"
fi

# The port list. COM7 and COM8 lead to the simulator through Wine's own port settings (the
# Ports key, read when the server starts), so each is a DOS device name of the system with a
# device in the registry's SERIALCOMM map; COM8's map entry is then taken away, so only its DOS
# name tells where it leads. Each line of the listing is checked: both present with their device,
# none called missing, and no ports folder (a notion of the Linux build).
start_sim
pty="$(readlink "$R7K_PORTS_DIR/COM7")"
wine_ports() {
  for n in 7 8; do
    "$root/scripts/wine-run.sh" reg "$1" 'HKLM\Software\Wine\Ports' /v "COM$n" "${@:2}" /f \
      >/dev/null 2>&1
  done
  start_wine_server
}
wine_ports add /t REG_SZ /d "$pty"
com8_device="$("$root/scripts/wine-run.sh" reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null |
  tr -d '\r' | awk '$3 == "COM8" {print $1}')"
"$root/scripts/wine-run.sh" reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "$com8_device" /f \
  >/dev/null 2>&1
run_cli "$cli_full" --list-ports
kill "$sim_pid" 2>/dev/null
stop_sim
unlink_port 8
wine_ports delete
listing_faults=""
previous=""
while IFS= read -r line; do
  line="${line%$'\r'}"
  case "$line" in
    COM7\ *) [[ "$line" =~ ^COM7\ +\\Device\\ ]] || listing_faults+="COM7 line: $line; " ;;
    COM8\ *) [[ "$line" == "COM8    $com8_device" ]] || listing_faults+="COM8 line: $line; " ;;
    COM[0-9]*) [[ "$line" =~ ^COM[0-9]+\ +[^\ ] ]] || listing_faults+="port line: $line; " ;;
    "        not in use; you may open it") ;;
    *) listing_faults+="line: '$line'; " ;;
  esac
  [[ "$previous" == COM* && "$line" == COM* ]] && listing_faults+="no details for: $previous; "
  previous="$line"
done <<<"$output"
[[ "$previous" == COM* ]] && listing_faults+="no details for: $previous; "
if [ "$status" -eq 0 ] && [ -z "$listing_faults" ] && [ -n "$com8_device" ] &&
  grep -q '^COM7 ' <<<"$output" && grep -q '^COM8 ' <<<"$output"; then
  pass "--list-ports: a registered and a linked port present with their devices"
else
  fail "--list-ports: exit $status; $listing_faults"
  echo "$output"
fi

# 1. A whole run with the small image: succeeds, and the simulator got the image intact.
started=$SECONDS
start_sim --expect-container "$small_container" --strict
run_cli "$cli_small" --port COM7 --yes
stop_sim
sim_status=$?
if [ "$status" -eq 0 ] && [ "$sim_status" -eq 0 ] && grep -q "programmed: 4620 bytes; expected 4620 bytes: match" "$work/sim.log"; then
  pass "whole run, image intact ($((SECONDS - started)) s)"
else
  fail "whole run: exit $status, simulator $sim_status"
  echo "$output" | tail -8
  tail -5 "$work/sim.log"
fi

# 2. The faults a modem or a cable can produce, each with its result code.
expect_run "silent modem" 1 1 --silent
expect_run "NAK'd data packet" 1 100 --packet-fault 5
started=$SECONDS
start_sim --hangup packet:10
run_cli "$cli_small" --port COM7 --yes
stop_sim
# Programming had begun: the run ends as a packet's failure (100), never as an open failure (48).
if [ "$status" -eq 1 ] && grep -q "COM7: result 100:" <<<"$output"; then
  pass "hang-up mid-run ends with a code, no hang (exit $status, $(grep -o 'result [0-9]*' <<<"$output" | head -1), $((SECONDS - started)) s)"
else
  fail "hang-up mid-run: exit $status"
  echo "$output" | tail -8
fi

# 3. A COM number that reaches nothing.
run_cli "$cli_small" --port COM40 --yes
if [ "$status" -eq 1 ] && grep -q "COM40: result 48:" <<<"$output" &&
  grep -q "COM40: COM40 does not exist" <<<"$output"; then
  pass "missing COM number (result 48, told as missing)"
else
  fail "missing COM number: exit $status"
  echo "$output" | tail -8
fi

# 4. Background mode: the event thread's WaitCommEvent on the system's own wait.
start_sim
output="$(LD_PRELOAD="$shim" R7K_TEST_COM=7 timeout "$run_limit" "$root/scripts/wine-run.sh" "$background_test" 2>&1)"
status=$?
stop_sim
if [ "$status" -eq 0 ]; then
  pass "background mode: receive-character and transmit-empty events"
else
  fail "background mode: exit $status"
  echo "$output" | tail -15
fi

# 5. The program with the full image, the simulator without wire delays. The run takes under a
# minute on an idle machine and several on a busy one; a hang still ends the case at its limit.
if [ "${R7K_WINE_FULL_IMAGE:-1}" = 1 ]; then
  started=$SECONDS
  run_limit=600 start_sim --fast --strict
  run_limit=600 run_cli "$cli_full" --port COM7 --yes
  stop_sim
  sim_status=$?
  if [ "$status" -eq 0 ] && [ "$sim_status" -eq 0 ]; then
    pass "full image, fast wire ($((SECONDS - started)) s)"
  else
    fail "full image: exit $status, simulator $sim_status"
    echo "$output" | tail -8
    tail -5 "$work/sim.log"
  fi
fi

# 6. The native dialog under Wine on a virtual X server of its own, driven by real keys.
if bash "$root/tests/wine/run-wine-dialog-tests.sh" "$linux_build" "$windows_build"; then
  pass "the native dialog (tests/wine/run-wine-dialog-tests.sh)"
else
  fail "the native dialog (tests/wine/run-wine-dialog-tests.sh)"
fi

[ "$failures" -eq 0 ] && echo "Wine tests passed." || echo "$failures Wine test(s) failed."
exit $((failures > 0))
