# Sourced by the Wine test scripts, after they have set `root`, `linux_build` and `windows_build`:
# the simulator and the small container, the Wine prefix, a private work folder with its own ports
# folder, the pty modem-line shim built into it, where the Wine server program is, and the
# clean-up that every script needs however it ends.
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
# links it made in the prefix, the Wine server and the work folder go when the script ends.
sim_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -f "$R7K_WINEPREFIX/dosdevices/com3" "$R7K_WINEPREFIX/dosdevices/com7"
  WINEPREFIX="$R7K_WINEPREFIX" "$wineserver" -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Makes the prefix (once) and starts its server and services, kept running for all the cases that
# follow: a case must not share its timing with Wine starting up.
start_wine_server() {
  "$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true
  WINEPREFIX="$R7K_WINEPREFIX" "$wineserver" -p
}
