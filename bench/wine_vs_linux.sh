#!/usr/bin/env bash
# The full embedded image at wire speed (38400 bit/s) against the modem simulator, flashed by the
# Linux command line and by the Windows command line under Wine, in both reply modes, one after
# the other so that neither disturbs the other. Each run writes a byte trace; from it the script
# takes the time from each full data packet's write to the next write (the packet, its answer and
# the reply wait) and prints per run the total time, the median and 99th percentile per packet,
# then the Wine/Linux ratio of the medians per mode. Not part of the test command (about 10 min).
#
# usage: bench/wine_vs_linux.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
linux_build="$(cd "${1:?Linux build folder}" && pwd)"
windows_build="$(cd "${2:?Windows build folder}" && pwd)"
source "$root/tests/wine/wine-test-env.sh"
start_wine_server

# Milliseconds from each full packet's write ('P' and 133 bytes) to the next write: "median p99".
packet_figures() {
  awk '$3 == "TX" { if (full) print ($1 - at) * 1000; full = (NF - 3 >= 134 && $4 == "50"); at = $1 }' \
    "$1" | sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.2f %.2f\n", v[int((NR + 1) / 2)], v[int(NR * 0.99)] }'
}

declare -A median
for mode in conformant fast; do
  extra=()
  [ "$mode" = fast ] && extra=(--fast-replies)
  for system in linux wine; do
    start_sim_as 7 --timeout 400 --strict
    trace="$work/$system-$mode.trace"
    started=$(date +%s.%N)
    if [ "$system" = linux ]; then
      "$linux_build/cli/r7kflash-cli" --port COM7 --yes --trace "$trace" "${extra[@]}" >"$work/out" 2>&1
    else
      LD_PRELOAD="$shim" timeout -k 10 400 "$root/scripts/wine-run.sh" \
        "$windows_build/cli/r7kflash-cli.exe" --port COM7 --yes --trace "Z:$trace" "${extra[@]}" \
        >"$work/out" 2>&1
    fi
    status=$?
    ended=$(date +%s.%N)
    wait "$sim_pid" 2>/dev/null
    sim_pid=""
    unlink_port 7
    read -r med p99 < <(packet_figures "$trace")
    median[$system-$mode]=$med
    printf '%-6s %-10s exit %d, %s, %.1f s, per packet: median %s ms, 99th percentile %s ms\n' \
      "$system" "$mode" "$status" "$(grep -o 'result [0-9]*' "$work/out" | head -1)" \
      "$(awk -v a="$started" -v b="$ended" 'BEGIN { print b - a }')" "${med:-?}" "${p99:-?}"
  done
  awk -v m="$mode" -v w="${median[wine-$mode]:-0}" -v l="${median[linux-$mode]:-0}" \
    'BEGIN { if (l > 0) printf "%s: Wine / Linux median per packet = %.4f\n", m, w / l }'
done
