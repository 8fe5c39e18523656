# Sourced by the Wine scripts (tests, soak, bench, screenshot), after they have set `root`,
# `linux_build` and `windows_build`: the simulator and the small container, the Wine prefix, a
# private work folder with its own ports folder, the pty modem-line shim built into it, where the
# Wine server program is, the clean-up that every script needs however it ends, and the small
# pieces every script repeats: PASS/FAIL lines, the Wine server's start, the simulator as COMn.
sim="$linux_build/sim/r7k-modem-sim"
small_container="$windows_build/resources/flashfile_small.bin"  # the one the test programs embed
export R7K_WINEPREFIX="${R7K_WINEPREFIX:-$windows_build/wine-prefix}"
work="$(mktemp -d)"
export R7K_PORTS_DIR="$work/ports"
mkdir -p "$R7K_PORTS_DIR"
shim="$work/libpty_modem_lines.so"
cc -shared -fPIC -O2 -Wall -Wextra -Werror -o "$shim" "$root/tests/wine/pty_modem_lines.c" -ldl
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"

# The simulator and the Windows program a script started (it sets sim_pid and app_pid), the COM
# links made in the prefix, the Wine server and the work folder go when the script ends.
sim_pid=""
app_pid=""
linked_ports=()
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  for n in "${linked_ports[@]}"; do rm -f "$R7K_WINEPREFIX/dosdevices/com$n"; done
  WINEPREFIX="$R7K_WINEPREFIX" "$wineserver" -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
pass() { echo "PASS  $1"; }
fail() {
  echo "FAIL  $1"
  failures=$((failures + 1))
}

# Ends the prefix's server and waits until it is gone.
stop_wine_server() {
  WINEPREFIX="$R7K_WINEPREFIX" "$wineserver" -k 2>/dev/null || true
  WINEPREFIX="$R7K_WINEPREFIX" "$wineserver" -w 2>/dev/null || true
}

# Makes the prefix (once), then starts a fresh server of its own that stays when no program runs,
# and its services, kept for all the cases that follow: a case must not share its timing with
# Wine starting up. Fresh, because only a server started with -p stays (-p given to a server
# already running is refused), and because a server started earlier, by the build or without a
# display, would hand windows to a desktop without the X server the script runs under now.
start_wine_server() {
  "$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
  stop_wine_server
  WINEPREFIX="$R7K_WINEPREFIX" "$wineserver" -p >/dev/null 2>&1
  "$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
}

# link_port N: COMn of the Wine prefix leads to the pseudo-terminal behind COMn of the ports
# folder, once the simulator has made it (bounded: 5 s).
link_port() {
  for _ in $(seq 100); do
    [ -L "$R7K_PORTS_DIR/COM$1" ] && break
    sleep 0.05
  done
  ln -sfn "$(readlink "$R7K_PORTS_DIR/COM$1")" "$R7K_WINEPREFIX/dosdevices/com$1"
  linked_ports+=("$1")
}

unlink_port() { rm -f "$R7K_WINEPREFIX/dosdevices/com$1"; }

# start_sim_as N ARGS...: the simulator as COMn of the ports folder and of the Wine prefix, its
# output in $work/sim.log; sets sim_pid.
start_sim_as() {
  local n="$1"
  shift
  "$sim" --com "$n" "$@" >"$work/sim.log" 2>&1 &
  sim_pid=$!
  link_port "$n"
}
