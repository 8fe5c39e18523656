#!/usr/bin/env bash
# Soak of the Windows command line under Wine (not part of the test command, about 45 minutes):
# RUNS full-image runs of r7kflash-cli.exe against the modem simulator, each with a Wine server
# of its own (wineserver -k before it), so start-up, the run and the close are met afresh every
# time. Every fourth run (the 1st, 5th, ...) paces the wire at 10 bits per byte; the others run
# the simulator without wire delays. Each run is bounded: one that has not ended within its limit
# is killed and counts as a hang. Prints one line per run (mode, exit status, result code, the
# simulator's verdict, seconds, the
# program's CPU time) and ends 0 only when every run ended with result 0 in time.
#
# usage: tests/wine/wine-soak.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR [RUNS]
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
linux_build="$(cd "${1:?Linux build folder}" && pwd)"
windows_build="$(cd "${2:?Windows build folder}" && pwd)"
runs="${3:-20}"
cli="$windows_build/cli/r7kflash-cli.exe"
wire_limit=260  # seconds: a paced run takes about 145 on an idle machine, up to 200 on a busy one
fast_limit=160  # seconds: a run without wire delays takes about 105

source "$root/tests/wine/wine-test-env.sh"

"$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true  # the prefix made once
for run in $(seq "$runs"); do
  stop_wine_server
  if [ $((run % 4)) -eq 1 ]; then
    mode=wire limit=$wire_limit sim_args=(--strict)
  else
    mode=fast limit=$fast_limit sim_args=(--fast --strict)
  fi
  start_sim_as 7 --timeout $((limit + 30)) "${sim_args[@]}"
  started=$SECONDS
  output="$(LD_PRELOAD="$shim" /usr/bin/time -f 'cpu %U %S' -o "$work/cpu" \
    timeout -k 10 "$limit" "$root/scripts/wine-run.sh" "$cli" --port COM7 --yes 2>&1)"
  status=$?
  cpu="$(awk '/^cpu/ {printf "%.1f", $2 + $3}' "$work/cpu")"
  took=$((SECONDS - started))
  wait "$sim_pid" 2>/dev/null
  sim_status=$?
  sim_pid=""
  unlink_port 7
  code="$(grep -o 'COM7: result [0-9]*' <<<"$output" | head -1 | grep -o '[0-9]*$')"
  verdict="$(grep -o 'programmed: [0-9]* bytes; expected [0-9]* bytes: [a-z]*' "$work/sim.log" | tail -1)"
  line="run $run $mode: exit $status, result ${code:-none}, simulator $sim_status (${verdict:-no verdict}), $took s, program CPU ${cpu:-?} s"
  if [ "$status" -eq 0 ] && [ "$code" = 0 ] && [ "$sim_status" -eq 0 ] && [[ "$verdict" == *match ]]; then
    echo "ok    $line"
  else
    echo "FAIL  $line$([ "$status" -eq 124 ] && echo ' (killed: did not end in time)')"
    echo "$output" | tail -8
    tail -5 "$work/sim.log"
    failures=$((failures + 1))
  fi
done
echo "$((runs - failures)) of $runs runs ended with result 0 in time."
exit $((failures > 0))
