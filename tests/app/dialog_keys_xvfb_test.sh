#!/usr/bin/env bash
# The flash dialog on a real X server (Xvfb, no window manager), driven by real key events from
# xdotool: from Cancel, Alt+P, Down x3 and Enter pick COM3 and start nothing; Alt+A then starts the
# run.
# Run under xvfb-run. Arguments: the dialog program and the modem simulator.
set -euo pipefail
app_program=$1
sim_program=$2

work=$(mktemp -d)
export R7K_PORTS_DIR=$work/ports
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$sim_program" --com 3 --fast --runs 1 --timeout 120 >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^COM3 -> ' "$work/sim.log" && break; sleep 0.1; done
slave=$(sed -n 's/^COM3 -> \([^ ]*\) .*/\1/p' "$work/sim.log")
[ -n "$slave" ] || fail "the simulator did not publish COM3: $(cat "$work/sim.log")"

"$app_program" >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the dialog did not appear: $(kill -0 "$app" 2>/dev/null && echo "still running" || echo "it ended"); its output: $(cat "$work/app.log")"
xdotool windowfocus --sync "$window"

# True while the dialog holds the simulator's pseudo-terminal open, that is while a run goes on.
holds_port() {
  for fd in /proc/"$app"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$slave" ] && return 0
  done
  return 1
}
# Waits up to 10 s until the program shows N windows (the dialog, and the port list's popup).
shows_windows() {
  for _ in $(seq 100); do
    [ "$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | wc -l)" -eq "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# Tab first moves the focus off the port list (to Cancel), so that Alt+P has to bring it back.
# F4 after Enter opens the port list's popup: once it shows, the dialog has handled every key
# before it, Enter included, and the list is still enabled, so no run began.
xdotool key --delay 100 Tab alt+p Down Down Down Return F4
if ! shows_windows 2; then
  holds_port && fail "Enter in the port list started a run"
  fail "the port list's popup did not open after Enter"
fi
holds_port && fail "Enter in the port list started a run"
kill -0 "$app" || fail "the dialog ended: $(cat "$work/app.log")"
xdotool key Escape
shows_windows 1 || fail "the port list's popup did not close on Esc"

xdotool key alt+a
for _ in $(seq 100); do holds_port && break; sleep 0.1; done
holds_port || fail "Alt+A did not start a run"
echo "PASS: Enter started nothing; Alt+A started the run on COM3 ($slave)"
