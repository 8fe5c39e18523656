#!/usr/bin/env bash
# Proves the packages: makes them with scripts/package.sh, then
#  - the Debian package: lintian finds no error and no warning, its AppStream metainfo validates,
#    it installs with apt-get, the programs answer from the PATH (--version, a
#    whole flashing run of the full image into a simulated modem with --simulate-fast and
#    --fast-replies), bash completes r7kflash-cli's options, man finds the pages, and apt-get
#    remove leaves no file of the package behind;
#  - the Windows installer: /S installs into a fresh Wine prefix, the installed r7kflash-cli.exe
#    answers --version, the uninstaller's /S removes files, shortcut and registry entry.
# Installs into this machine's system, so it runs as root (or with sudo), as CI does. Every step is
# bounded in time.
#
# usage: tests/package/run-package-tests.sh
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

bash scripts/package.sh || {
  echo "FAIL  scripts/package.sh"
  exit 1
}

failures=0
pass() { echo "PASS  $1"; }
fail() {
  echo "FAIL  $1"
  failures=$((failures + 1))
}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
work="$(mktemp -d)"
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver="$(command -v wineserver || true)"
deb_installed=0
cleanup() {
  # A run cut short leaves no package of its own installed.
  if [ "$deb_installed" -eq 1 ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y r7kflash >/dev/null 2>&1
  fi
  if [ -n "${R7K_WINEPREFIX:-}" ] && [ -n "$wineserver" ]; then
    WINEPREFIX="$R7K_WINEPREFIX" "$wineserver" -k 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

deb=$(ls dist/r7kflash_*_amd64.deb)
version=${deb#dist/r7kflash_}
version=${version%_amd64.deb}

# ---- The Debian package ----------------------------------------------------------------------
# Debian's own checker: no error and no warning (the information tags are shown, not counted).
if timeout 300 lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.log" 2>&1; then
  pass "lintian $deb: no error, no warning"
else
  fail "lintian $deb"
  cat "$work/lintian.log"
fi
# The AppStream entry, validated as a software centre reads it (no network: no URL checks).
mkdir -p "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
metainfo=("$work"/deb/usr/share/metainfo/*.metainfo.xml)
if [ -f "${metainfo[0]}" ] && appstreamcli validate --no-net "${metainfo[0]}" >"$work/appstream.log" 2>&1 &&
  grep -qx '  <launchable type="desktop-id">r7kflash.desktop</launchable>' "${metainfo[0]}"; then
  pass "appstreamcli validate $(basename "${metainfo[0]}"), launching r7kflash.desktop"
else
  fail "appstreamcli validate of the package's metainfo file"
  cat "$work/appstream.log" 2>/dev/null
fi

# A package left installed by an earlier run goes first, so this one installs afresh.
if dpkg-query -W -f='${Status}' r7kflash 2>/dev/null | grep -q "install ok installed"; then
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y r7kflash >/dev/null
fi
if timeout 300 $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  "./$deb" >"$work/install.log" 2>&1; then
  deb_installed=1
  pass "apt-get install ./$deb"
else
  fail "apt-get install ./$deb"
  tail -20 "$work/install.log"
fi
if grep -q 'sudo usermod -aG dialout \$USER' "$work/install.log"; then
  pass "postinst names the dialout group and how to join it"
else
  fail "postinst printed no note about the dialout group"
fi

dpkg -L r7kflash 2>/dev/null >"$work/paths"
expected=(/usr/bin/r7kflash /usr/bin/r7kflash-cli /usr/bin/r7k-modem-sim
  /usr/share/applications/r7kflash.desktop /usr/share/icons/hicolor/16x16/apps/r7kflash.png
  /usr/share/icons/hicolor/32x32/apps/r7kflash.png
  /usr/share/man/man1/r7kflash.1.gz /usr/share/man/man1/r7kflash-cli.1.gz
  /usr/share/man/man1/r7k-modem-sim.1.gz /usr/share/bash-completion/completions/r7kflash-cli
  /usr/lib/udev/rules.d/70-r7kflash-serial-adapters.rules
  /usr/share/metainfo/org.r7kflash.r7kflash.metainfo.xml /usr/share/doc/r7kflash/copyright
  /usr/share/doc/r7kflash/changelog.gz)
missing=()
for path in "${expected[@]}"; do
  grep -qxF "$path" "$work/paths" && [ -f "$path" ] || missing+=("$path")
done
if [ ${#missing[@]} -eq 0 ]; then
  pass "the package installs its ${#expected[@]} files"
else
  fail "not installed: ${missing[*]}"
fi

# From the PATH, in a folder of its own and with a home of its own (the run log goes there); no
# display, so the dialog proves it answers --version before Qt starts.
home="$work/home"
mkdir -p "$home"
in_clean_env() {
  (cd "$home" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u R7K_PORTS_DIR \
    HOME="$home" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home" PATH=/usr/bin:/bin \
    timeout "$@")
}
for program in r7kflash-cli r7k-modem-sim r7kflash; do
  output=$(in_clean_env 20 "$program" --version 2>&1)
  if [ "$(command -v "$program")" = "/usr/bin/$program" ] &&
    [ "$(head -1 <<<"$output" | cut -d' ' -f1-2)" = "$program $version" ]; then
    pass "$program --version from the PATH: $output"
  else
    fail "$program --version from the PATH: '$output'"
  fi
done
if output=$(in_clean_env 180 r7kflash-cli --simulate-fast --fast-replies --yes 2>&1) &&
  grep -q "result 0: Programming completed succesfully!" <<<"$output" &&
  grep -q "simulated modem: image received intact" <<<"$output"; then
  pass "r7kflash-cli --simulate-fast from the PATH: $(grep -m1 'bytes in' <<<"$output")"
else
  fail "r7kflash-cli --simulate-fast --fast-replies from the PATH"
  tail -8 <<<"$output"
fi
completion=$(bash -c 'source /usr/share/bash-completion/completions/r7kflash-cli
  COMP_WORDS=(r7kflash-cli --vers); COMP_CWORD=1; _r7kflash_cli; echo "${COMPREPLY[*]}"
  COMP_WORDS=(r7kflash-cli --port COM1); COMP_CWORD=2; _r7kflash_cli; echo "${COMPREPLY[*]}"' 2>&1)
if [ "$completion" = $'--version\nCOM1' ]; then
  pass "bash completion of r7kflash-cli: options, COM numbers after --port"
else
  fail "bash completion of r7kflash-cli: '$completion'"
fi
for program in r7kflash-cli r7k-modem-sim r7kflash; do
  page=$(man -w "$program" 2>&1)
  if [ "$page" = "/usr/share/man/man1/$program.1.gz" ]; then
    pass "man -w $program: $page"
  else
    fail "man -w $program: '$page'"
  fi
done

if timeout 300 $SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y r7kflash \
  >"$work/remove.log" 2>&1 && ! dpkg-query -W -f='${Status}' r7kflash 2>/dev/null |
  grep -q "install ok installed"; then
  deb_installed=0
  pass "apt-get remove -y r7kflash"
else
  fail "apt-get remove -y r7kflash"
  tail -10 "$work/remove.log"
fi
left=()
while read -r path; do
  [ -n "$path" ] && [ ! -d "$path" ] && [ -e "$path" ] && left+=("$path")
done <"$work/paths"
if [ -s "$work/paths" ] && [ ${#left[@]} -eq 0 ]; then
  pass "nothing of the package left behind ($(wc -l <"$work/paths") paths checked)"
else
  fail "left behind after removal: ${left[*]}"
fi

# ---- The Windows installer --------------------------------------------------------------------
setup=$(ls dist/r7kflash-setup-*.exe)
export R7K_WINEPREFIX="$work/wine-prefix"
wine_run() { timeout 300 "$root/scripts/wine-run.sh" "$@"; }
# Waits until every program of the prefix has ended: the uninstaller goes on in a copy of itself.
wine_settle() { WINEPREFIX="$R7K_WINEPREFIX" timeout 120 "$wineserver" -w; }
dir="$R7K_WINEPREFIX/drive_c/Program Files/r7kflash"
shortcut="$R7K_WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/r7kflash.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\r7kflash'

started=$SECONDS
wine_run "$root/$setup" /S
status=$?
wine_settle
if [ "$status" -eq 0 ] && [ -f "$dir/r7kflash.exe" ] && [ -f "$dir/r7kflash-cli.exe" ] &&
  [ -f "$dir/uninstall.exe" ] && [ -f "$shortcut" ]; then
  pass "$setup /S installs into Program Files with a Start-menu shortcut ($((SECONDS - started)) s)"
else
  fail "$setup /S: exit $status; installed: $(ls "$dir" 2>&1 | tr '\n' ' ')"
fi
registered=$(wine_run reg query "$key" /v DisplayVersion 2>&1 | tr -d '\r')
uninstall_string=$(wine_run reg query "$key" /v QuietUninstallString 2>&1 | tr -d '\r')
if grep -q "$version" <<<"$registered" && grep -q 'uninstall.exe" /S' <<<"$uninstall_string"; then
  pass "registered in Add/Remove Programs as version $version"
else
  fail "Add/Remove Programs entry: $registered $uninstall_string"
fi
output=$(wine_run 'C:\Program Files\r7kflash\r7kflash-cli.exe' --version 2>&1 | tr -d '\r')
if [ "$(head -1 <<<"$output" | cut -d' ' -f1-2)" = "r7kflash-cli.exe $version" ]; then
  pass "the installed r7kflash-cli.exe --version: $output"
else
  fail "the installed r7kflash-cli.exe --version: '$output'"
fi

wine_run 'C:\Program Files\r7kflash\uninstall.exe' /S
status=$?
wine_settle
wine_run reg query "$key" >/dev/null 2>&1
key_status=$?
if [ "$status" -eq 0 ] && [ ! -e "$dir" ] && [ ! -e "$shortcut" ] && [ "$key_status" -ne 0 ]; then
  pass "uninstall.exe /S removes the programs, the shortcut and the registry entry"
else
  left="$(ls "$dir" 2>&1 | tr '\n' ' ')$([ -e "$shortcut" ] && echo " shortcut")"
  [ "$key_status" -eq 0 ] && left+=" registry key"
  fail "uninstall.exe /S: exit $status; left: $left"
fi

[ "$failures" -eq 0 ] && echo "Package tests passed." || echo "$failures package test(s) failed."
exit $((failures > 0))
