#!/usr/bin/env bash
# The native flash dialog (r7kflash-small.exe: the small firmware container, so a run takes
# seconds) under Wine on a virtual X server without a window manager. Real key events from xdotool
# drive it; r7k_dialog_probe.exe, a second Windows program, reads its windows from outside (sizes,
# enabled states, the bars' positions, a box's text). The Linux simulator plays the modem on a
# pseudo-terminal linked as COM3 of the Wine prefix, with the pty shim preloaded (a pty has no
# modem lines; see pty_modem_lines.c). Every wait is bounded, so a hang fails its case instead of
# the suite.
#
# usage: tests/wine/run-wine-dialog-tests.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -uo pipefail
if [ -z "${R7K_DIALOG_DISPLAY_READY:-}" ]; then
  # A private X server for the whole script: keys go to the dialog and nowhere else.
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    env R7K_DIALOG_DISPLAY_READY=1 bash "$0" "$@"
fi
root="$(cd "$(dirname "$0")/../.." && pwd)"
linux_build="$(cd "${1:?Linux build folder}" && pwd)"
windows_build="$(cd "${2:?Windows build folder}" && pwd)"
dialog_small="$windows_build/tests/win32/r7kflash-small.exe"
dialog_full="$windows_build/app_win32/r7kflash.exe"
probe_exe="$windows_build/tests/win32/r7k_dialog_probe.exe"
construction_exe="$windows_build/tests/win32/dialog_construction_test.exe"
run_limit=120  # seconds a program may live before it counts as a hang

source "$root/tests/wine/wine-test-env.sh"

# A server of this display's own, kept for all cases (see start_wine_server).
start_wine_server

probe() { timeout 30 "$root/scripts/wine-run.sh" "$probe_exe" "$@" 2>/dev/null | tr -d '\r'; }

# wait_until SECONDS COMMAND...: true as soon as the command succeeds, false when time is up.
wait_until() {
  local limit=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -ge "$limit" ] && return 1
    sleep 0.2
  done
}

state_is() { [ "$(probe state)" = "$1" ]; }

# press_in_box CAPTION KEY: sends KEY to the message box CAPTION once X shows it, with the focus
# put in it. The probe finds a box as soon as Windows has it, which on a loaded machine can be
# before Wine has mapped it on the X server: a key sent then would reach the dialog instead.
press_in_box() {
  local window="" limit=$(($(date +%s) + 20))
  until window="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)" &&
    [ -n "$window" ]; do
    if [ "$(date +%s)" -ge "$limit" ]; then
      echo "      (no X window showed the box '$1')"
      return 1
    fi
    sleep 0.2
  done
  timeout 10 xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key "$2"
}
app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }

# The simulator as COM3 of the ports folder and of the Wine prefix.
start_sim() { start_sim_as 3 --timeout "$run_limit" "$@"; }

stop_sim() {
  local status=0
  if wait_until 30 sh -c "! kill -0 $sim_pid 2>/dev/null"; then
    wait "$sim_pid" 2>/dev/null
    status=$?
  else
    kill "$sim_pid" 2>/dev/null
    status=124
  fi
  sim_pid=""
  unlink_port 3
  return $status
}

# start_dialog EXE: the dialog, up and showing (false when it does not appear in time).
start_dialog() {
  LD_PRELOAD="$shim" timeout "$run_limit" "$root/scripts/wine-run.sh" "$1" >"$work/app.log" 2>&1 &
  app_pid=$!
  wait_until 60 sh -c "'$root/scripts/wine-run.sh' '$probe_exe' state >/dev/null 2>&1" &&
    sleep 0.5  # let the window settle after mapping
}

end_dialog() {
  if [ -n "$app_pid" ] && ! wait_until 20 app_ended; then kill "$app_pid" 2>/dev/null; fi
  app_pid=""
}

# watch_run FILE: follows the run from before it starts until its box appears (background).
watch_run() {
  timeout 90 "$root/scripts/wine-run.sh" "$probe_exe" watch 60 2>/dev/null | tr -d '\r' >"$1" &
  wait_until 30 grep -q watching "$1"
}

# 1. --version: a GUI program, its line goes to the standard output it was given.
version="$(timeout 60 "$root/scripts/wine-run.sh" "$dialog_full" --version 2>/dev/null | tr -d '\r')"
tool_version="$(sed -n 's/^r7kflash\.exe \([0-9.]*\) .*/\1/p' <<<"$version")"
if grep -qx "r7kflash.exe [0-9.]* (R7K_UHF)" <<<"$version"; then
  pass "--version from the string table ($version)"
else
  fail "--version: '$version'"
fi

# 2. The window: client area, centred frame, every control's place and text, the start state.
start_sim --expect-container "$small_container" --strict
if start_dialog "$dialog_small"; then
  geometry="$(probe geometry)"
  # The design: the client size and every control's place on the dialog, from the dialog's
  # layout table (14 lines: the client and 13 controls).
  design="$(probe layout)"
  expected="$(grep '^client ' <<<"$design")
centred 1
frame caption=1 sysmenu=0 minimize=0 maximize=0 sizable=0 title=''"
  missing="$(grep -vxFf <(echo "$geometry") <<<"$expected")"
  [ "$(grep -c . <<<"$design")" = 14 ] || missing+=$'\n'"the layout table: $design"
  # Each control at its design place and size; labels size themselves to their text, never below
  # their design size.
  while read -r name left top width height sizing; do
    read -r _ l t w h _ <<<"$(grep "^$name " <<<"$geometry")"
    if [ "$l $t" != "$left $top" ] || [ "${w:-0}" -lt "$width" ] || [ "${h:-0}" -lt "$height" ] ||
      { [ "$sizing" = fixed ] && [ "$w $h" != "$width $height" ]; }; then
      missing+=$'\n'"$name $left $top ${width}x${height} $sizing"
    fi
  done < <(grep -v '^client ' <<<"$design")
  while read -r name text; do
    read -r _ _ _ _ _ shown <<<"$(grep "^$name " <<<"$geometry")"
    [ "$shown" = "$text" ] || missing+=$'\n'"$name $text"
  done <<TEXTS
GroupBox2 'Loading program file'
prog_bar ''
portti_id ''
peruuta 'Cancel'
Flash_tiedosto 'Fl&ash'
GroupBox1 'Initialize'
init_bar ''
Image1 ''
Label9 'COM &port'
Label1 'Modem name : R7K_UHF'
Label2 'Version : ${tool_version}'
Label3 'Software update'
Label4 'Kavor Modems'
TEXTS
  start_state="$(probe state)"
  if [ -z "$missing" ] &&
    [ "$start_state" = "port 0 flash 0 cancel 1 init 0/100 prog 0/100 focus portti_id" ]; then
    pass "window: client 537 x 282, centred, no system menu, controls at their places, start state"
  else
    fail "window: wanted but not found:"
    echo "$missing"
    echo "--- the probe saw:"
    echo "$geometry"
    echo "$start_state"
  fi

  # The task bar entry is the owner's, the application window, with the application's title.
  owner_seen="$(probe owner)"
  if [ "$owner_seen" = "owner 'Software update' shown 1 dialog-appwindow 0" ]; then
    pass "the task bar entry: the owner window, 'Software update'"
  else
    fail "task bar entry: '$owner_seen'"
  fi

  # A disabled control shows its tooltip too: the mouse rests on the disabled Flash button.
  # Without a window manager the keys go to the window under the pointer: it comes back after.
  pointer="$(xdotool getmouselocation --shell | grep -E '^[XY]=' | cut -d= -f2 | tr '\n' ' ')"
  read -r flash_x flash_y <<<"$(probe point Flash_tiedosto)"
  xdotool mousemove "$flash_x" "$flash_y"
  if wait_until 10 sh -c "'$root/scripts/wine-run.sh' '$probe_exe' tooltip 2>/dev/null | tr -d '\r' | grep -qx \"tooltip 'Flash'\""; then
    pass "the tooltip of the disabled Flash button"
  else
    fail "no tooltip over the disabled Flash button: $(probe tooltip)"
  fi
  # shellcheck disable=SC2086 # two numbers
  xdotool mousemove $pointer

  # 3. Keys: Tab leaves the port list, Alt+P comes back, Down x3 picks COM3, Enter starts nothing.
  # The Enter comes before the last Down: once the list shows COM3, the Enter has been handled,
  # and a run it had started would have disabled Flash and the port list at once.
  xdotool key --delay 150 Tab alt+p Down Down Return Down
  wanted="port 3 flash 1 cancel 1 init 0/100 prog 0/100 focus portti_id"
  wait_until 20 state_is "$wanted"
  after_enter="$(probe state)"
  if [ "$after_enter" = "$wanted" ]; then
    pass "Alt+P and Down pick COM3; Enter in the port list starts nothing"
  else
    fail "keys: after Enter the dialog shows '$after_enter'"
  fi
  # Tab order: the port list, Flash, Cancel, and round again.
  tab_order=""
  for _ in 1 2 3; do
    xdotool key Tab
    tab_order+="$(probe state | sed 's/.* focus //') "
  done
  if [ "$tab_order" = "Flash_tiedosto peruuta portti_id " ]; then
    pass "Tab order: portti_id, Flash_tiedosto, peruuta"
  else
    fail "Tab order from the port list: $tab_order"
  fi

  # 4. Alt+A starts the run (Esc meanwhile does nothing); the bars follow it to the end; the
  # result box is the dialog's, topmost, with the success text; the image arrives intact.
  watch_run "$work/watch.log"
  xdotool key alt+a
  xdotool key Escape
  wait_until 70 sh -c "grep -q '^text ' '$work/watch.log'"
  box_window="$(xdotool search --name '^Information$' 2>/dev/null | head -1)"
  watched="$(cat "$work/watch.log")"
  if grep -qx "started 1 highest 1 init 22/22 prog 4620/4620" <<<"$watched" &&
    grep -qx "caption 'Information' owner dialog topmost 1" <<<"$watched" &&
    grep -qx "text 'Programming completed succesfully!'" <<<"$watched" && [ -n "$box_window" ]; then
    pass "Alt+A: the run at highest priority, both bars to their ends, the result box"
  else
    fail "whole run: X window of the box '${box_window}'; the probe saw:"
    echo "$watched"
  fi
  press_in_box 'Information' Return
  if wait_until 20 state_is "port 3 flash 1 cancel 1 init 0/22 prog 0/4620 focus portti_id"; then
    pass "OK: bars back to 0, both buttons enabled, the focus back in the port list"
  else
    fail "after OK the dialog shows '$(probe state)'"
  fi
  stop_sim
  sim_status=$?
  if [ "$sim_status" -eq 0 ] && grep -q "programmed: 4620 bytes; expected 4620 bytes: match" "$work/sim.log"; then
    pass "the simulator got the image intact"
  else
    fail "simulator: exit $sim_status"
    tail -8 "$work/sim.log"
  fi

  # 5. Esc while idle closes the dialog and ends the program.
  xdotool key Escape
  if wait_until 20 app_ended; then
    pass "Esc while idle ends the program"
  else
    fail "Esc while idle: the program still runs"
  fi
else
  fail "the dialog did not appear: $(tail -5 "$work/app.log")"
  stop_sim
fi
end_dialog

# 6. A close at once after the start: the run stops at its cancel check, the close is refused and
# the interruption's box follows; a second close ends the program.
start_sim
if start_dialog "$dialog_small"; then
  xdotool key --delay 150 alt+p Down Down Down
  watch_run "$work/watch-close.log"
  xdotool key alt+a alt+F4
  wait_until 40 sh -c "grep -q '^text ' '$work/watch-close.log'"
  watched="$(cat "$work/watch-close.log")"
  if grep -qx "text 'User interrupted flashing!'" <<<"$watched" && ! app_ended; then
    pass "close in the first moments: refused, 'User interrupted flashing!'"
  else
    fail "close in the first moments; the probe saw:"
    echo "$watched"
  fi
  press_in_box 'Information' Return
  wait_until 20 state_is "port 3 flash 1 cancel 1 init 0/22 prog 0/4620 focus portti_id"
  xdotool key alt+F4
  if wait_until 20 app_ended; then
    pass "a second close ends the program"
  else
    fail "second close: the program still runs ($(probe state))"
  fi
else
  fail "the dialog did not appear: $(tail -5 "$work/app.log")"
fi
stop_sim
end_dialog

# 7. A box asked from the worker thread (the serial component's notice for a COM number that
# reaches nothing) is shown by the GUI thread, owned by the dialog; after it the run's result.
# Enter presses the button that has the focus: Flash to start, Cancel to end.
if start_dialog "$dialog_small"; then
  xdotool key --delay 150 alt+p End
  watch_run "$work/watch-missing.log"
  xdotool key --delay 150 Tab Return
  wait_until 40 sh -c "grep -q '^text ' '$work/watch-missing.log'"
  watched="$(cat "$work/watch-missing.log")"
  press_in_box 'Error opening port' Return
  wait_until 20 sh -c "'$root/scripts/wine-run.sh' '$probe_exe' box Information >/dev/null 2>&1"
  result_box="$(probe box Information)"
  if grep -qx "caption 'Error opening port' owner dialog topmost 0" <<<"$watched" &&
    grep -qx "text 'Port COM16 doesn't exist or is already in use'" <<<"$watched" &&
    grep -qx "text 'ERROR: Couldn't open com port!'" <<<"$result_box"; then
    pass "the worker's box on the GUI thread, owned by the dialog; then result 48's box"
  else
    fail "missing COM16; the probe saw:"
    echo "$watched"
    echo "$result_box"
  fi
  press_in_box 'Information' Return
  wait_until 20 state_is "port 16 flash 1 cancel 1 init 0/22 prog 0/4620 focus portti_id"
  xdotool key --delay 150 Tab Tab Return
  if wait_until 20 app_ended; then
    pass "Enter on the focused Flash button starts the run, on Cancel it closes the dialog"
  else
    fail "Enter on Cancel: the program still runs ($(probe state))"
  fi
else
  fail "the dialog did not appear: $(tail -5 "$work/app.log")"
fi
end_dialog

# 8. WM_CLOSE, posted as Task Manager and taskkill do, reaches the dialog from the event loop of
# the worker's box: the run is asked to stop and the close is refused without a wait (a wait there
# would wait for the worker, which waits for the box). After the box the run ends with its result;
# a close to the application window, the task bar entry's, then ends the program.
if start_dialog "$dialog_small"; then
  xdotool key --delay 150 alt+p End alt+a
  wait_until 30 sh -c "'$root/scripts/wine-run.sh' '$probe_exe' box 'Error opening port' >/dev/null 2>&1"
  probe close dialog >/dev/null
  sleep 1
  press_in_box 'Error opening port' Return
  if wait_until 20 sh -c "'$root/scripts/wine-run.sh' '$probe_exe' box Information >/dev/null 2>&1" &&
    grep -qx "text 'ERROR: Couldn't open com port!'" <<<"$(probe box Information)" && ! app_ended; then
    pass "WM_CLOSE during the worker's box: refused, the run ends with its own result"
  else
    fail "WM_CLOSE during the worker's box: no result box ($(probe state); $(probe box ''))"
  fi
  press_in_box 'Information' Return
  wait_until 20 state_is "port 16 flash 1 cancel 1 init 0/22 prog 0/4620 focus portti_id"
  probe close application >/dev/null
  if wait_until 20 app_ended && wait "$app_pid"; then
    pass "WM_CLOSE to the application window ends the program (exit 0)"
  else
    fail "WM_CLOSE to the application window: the program still runs or failed"
  fi
else
  fail "the dialog did not appear: $(tail -5 "$work/app.log")"
fi
end_dialog

# 9. While the GUI thread waits for the run to end (a close after the run's cancel check), it
# answers what other programs send to its windows: three SendMessage calls, each answered within
# a second, while the bar's posted positions wait for the end of the wait.
start_sim --program-ms 250
if start_dialog "$dialog_small"; then
  xdotool key --delay 150 alt+p Down Down Down alt+a
  probe wait-progress 10 60 >/dev/null
  sent="$(probe close-and-send)"
  if [ "$sent" = "answered 3 of 3 frozen 1" ]; then
    pass "SendMessage to the dialog's windows answered while the close waits for the run"
  else
    fail "SendMessage during the wait: '$sent'"
  fi
  if wait_until 40 sh -c "'$root/scripts/wine-run.sh' '$probe_exe' box Information >/dev/null 2>&1" &&
    grep -qx "text 'Programming completed succesfully!'" <<<"$(probe box Information)"; then
    pass "the close was refused; the run's own result followed"
  else
    fail "after the wait: $(probe state); $(probe box '')"
  fi
  press_in_box 'Information' Return
  wait_until 20 state_is "port 3 flash 1 cancel 1 init 0/22 prog 0/4620 focus portti_id"
  xdotool key Escape
else
  fail "the dialog did not appear: $(tail -5 "$work/app.log")"
fi
stop_sim
end_dialog

# 10. A construction that throws leaves no window behind.
if timeout 60 "$root/scripts/wine-run.sh" "$construction_exe" >"$work/construction.log" 2>&1; then
  pass "a dialog whose construction throws leaves no window"
else
  fail "construction: $(tr -d '\r' <"$work/construction.log" | grep -E 'Failure|Expected|Which|FAILED' | head -6)"
fi

[ "$failures" -eq 0 ] && echo "Wine dialog tests passed." || echo "$failures Wine dialog test(s) failed."
exit $((failures > 0))
