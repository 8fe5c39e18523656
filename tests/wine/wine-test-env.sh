# Sourced by the Wine test scripts, after they have set `root`, `linux_build` and `windows_build`:
# the simulator and the small container, the Wine prefix, a private work folder with its own ports
# folder, the pty modem-line shim built into it, and where the Wine server program is.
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
