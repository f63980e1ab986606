# The screen-saver checks of windows_checks.sh (sourced there: check, wine, Xvfb and the paths
# are set up). Screenshots of the Xvfb screen are probed at the status bar's and the map's
# places; dialog controls are driven from outside with xdotool.

settings_key='HKCU\Control Panel\Screen Saver.Zorbinax'
set_setting() { wine reg add "$settings_key" /v "$1" /d "$2" /f >/dev/null 2>&1; }
setting() { wine reg query "$settings_key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p"; }

saver_log=$build/bin/ZorbinaxScreenSaver.log
shot=$work/screen.png
screenshot() { import -window root "$shot"; }
# The colour of one pixel of the last screenshot as "r,g,b".
pixel() { convert "$shot" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
# Pixels of the map's greens (in use, contiguous) in a region WxH+X+Y of the last screenshot.
green_pixels() {
  convert "$shot" -crop "$1" +repage -format %c histogram:info:- |
    awk '/#00C800|#00FF00/ { sum += $1 } END { print sum + 0 }'
}
band_is_white() { screenshot && [ "$(pixel "$1" "$2")" = "255,255,255" ]; }
map_has_greens() { screenshot && [ "$(green_pixels "$1")" -gt "$2" ]; }
setting_is() { [ "$(setting "$1")" = "$2" ]; }
setting_at_least() { [ "$(setting "$1")" -ge "$2" ] 2>/dev/null; }
# Waits up to $1 seconds for a command to succeed.
within() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 4; i++)); do
    "$@" && return 0
    sleep 0.25
  done
  "$@"
}
# Without a window manager the keyboard focus may still be where a window of an earlier check
# was, so the key goes to the screen saver's own window once it is mapped.
key_to_saver() {
  local window
  window=$(timeout 20 xdotool search --sync --onlyvisible --classname 'zorbinaxscreensaver.exe' |
    head -1)
  echo "screen saver window: $window"
  [ -n "$window" ] && xdotool windowfocus --sync "$window" key "$1"
}
ended_with() { # pid, expected exit code, seconds to wait at most (20)
  local i
  for ((i = 0; i < ${3:-20} * 4; i++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.25
  done
  if kill -0 "$1" 2>/dev/null; then
    echo "process $1 is still running"
    kill "$1"
    return 1
  fi
  wait "$1"
  local status=$?
  echo "exit code $status"
  [ "$status" -eq "$2" ]
}

sim_machine=$work/sim.json
cat >"$sim_machine" <<'JSON'
{"windir": "C:\\WINDOWS", "drives": [{"mount": "C:\\", "type": "fixed",
  "volume": {"fs": "sim", "clusters": 400000, "clusterBytes": 4096, "seed": 7}}]}
JSON
export ZORBINAX_MACHINE=$(winpath "$sim_machine")
set_setting CommandLine "-a 3 -s 3"
set_setting AlternateScreenSaver ""
set_setting StatusBar "Full status bar"

check "the battery rule on the Windows host, with faked power answers" \
  bash -c "wine '$build/power_probe.exe' | tee /dev/stderr | grep -q '^power: ok'"

# Wine reports a process's exit code -1 as 255.
argument_forms() {
  wine "$saver" /x >/dev/null 2>&1
  local unknown=$?
  wine "$saver" -A:1234 >/dev/null 2>&1
  local password=$?
  echo "/x: exit code $unknown, -A:1234: exit code $password"
  [ "$unknown" -eq 255 ] && [ "$password" -eq 0 ]
}
check "an unknown letter ends with exit code -1; /a (old Windows' password change) does nothing" \
  argument_forms

# A run held back by "HoursToWait" keeps the start screen up.
start_screen() {
  set_setting HoursToWait 24
  set_setting LastRun "$(date +%s)"
  wine "$saver" /s >"$work/saver.out" 2>&1 &
  saver_pid=$!
  within 15 band_is_white 400 20
  echo "band $(pixel 400 20), below $(pixel 400 40)"
  [ "$(pixel 400 20)" = "255,255,255" ] && [ "$(pixel 400 40)" = "0,0,0" ] &&
    convert "$shot" -crop 150x16+0+0 +repage -format %c histogram:info:- | grep -q '#000000' &&
    grep -q 'Starting, please wait...' "$saver_log" &&
    key_to_saver space && ended_with "$saver_pid" 0
}
check "ZorbinaxScreenSaver.exe /s shows the start screen; a key ends it with exit code 0" start_screen

# A real run: the map fills the screen below the status bar ("Top line only": 17 rows).
map_screen() {
  set_setting HoursToWait 0
  set_setting StatusBar "Top line only (no filenames)"
  wine "$saver" /s >"$work/saver.out" 2>&1 &
  saver_pid=$!
  within 20 map_has_greens 640x400+0+60 20000
  echo "band $(pixel 600 8), margin $(pixel 600 25), map greens $(green_pixels 640x400+0+60)"
  [ "$(pixel 600 8)" = "255,255,255" ] && [ "$(pixel 600 25)" != "255,255,255" ] &&
    [ "$(green_pixels 640x400+0+60)" -gt 20000 ] && grep -q 'Phase 1: Analyze' "$saver_log"
}
check "ZorbinaxScreenSaver.exe /s paints the map under the status bar the settings ask for" map_screen

second_instance() {
  wine "$saver" /s >"$work/second.out" 2>&1
  local status=$?
  echo "second instance: exit code $status"
  [ "$status" -eq 0 ] && grep -q 'I am already running: ZorbinaxScreenSaver.exe' "$saver_log" &&
    grep -q 'Phase 1: Analyze' "$saver_log"
}
check "a second instance ends at once (exit code 0), the running one's log kept" second_instance

dismissed_run() {
  set_setting LastRun 5
  xdotool mousemove 10 10 sleep 0.5 mousemove 300 300 sleep 0.5 mousemove 20 400
  ended_with "$saver_pid" 0 && [ "$(setting LastRun)" = 5 ]
}
check "mouse motion ends a run under way (exit code 0), LastRun not written" dismissed_run

finished_run() {
  local machine=$work/fat-machine.json before
  cat >"$machine" <<'JSON'
{"windir": "C:\\WINDOWS", "drives": [{"mount": "D:\\", "type": "fixed",
  "volume": {"fs": "fat", "image": "fat16.img"}}]}
JSON
  set_setting CommandLine "-a 1"
  set_setting LastRun 0
  before=$(date +%s)
  ZORBINAX_MACHINE=$(winpath "$machine") wine "$saver" /s >"$work/saver.out" 2>&1 &
  saver_pid=$!
  within 20 grep -q '^.\{9\}Finished\.$' "$saver_log"
  within 5 setting_at_least LastRun "$before"
  echo "LastRun $(setting LastRun), started at $before"
  [ "$(setting LastRun)" -ge "$before" ] && key_to_saver a && ended_with "$saver_pid" 0
}
check "a finished run writes LastRun; the black screen waits for input" finished_run

# The launcher beside a stand-in program whose exit code the check chooses.
launch=$work/launch
mkdir -p "$launch"
cp "$launcher" "$launch/ZorbinaxScreenSaver.scr"
cp "$build/wine_stand_in.exe" "$launch/ZorbinaxScreenSaver.exe"
cp "$build/wine_stand_in.exe" "$launch/Alternate.scr"
export STAND_IN_LOG=$(winpath "$work/stand-in.log")
# Two screen savers in the system folder: one without a description (listed by its file name)
# and one whose string resource 1 is its description, read from the file as data.
setup_dialog() {
  local system32=$WINEPREFIX/drive_c/windows/system32
  cp "$build/wine_stand_in.exe" "$system32/Standin.scr"
  cp "$saver" "$system32/Described.scr"
  set_setting AlternateScreenSaver ""
  set_setting LastRun 5
  set_setting HoursToWait 0
  wine "$saver" /c >"$work/setup.out" 2>&1 &
  local pid=$! window
  within 20 xdotool search --name 'Zorbinax screensaver setup'
  window=$(xdotool search --name 'Zorbinax screensaver setup' | head -1)
  [ -n "$window" ] || return 1
  echo "LastRun after opening: $(setting LastRun)"
  [ "$(setting LastRun)" = 0 ] || return 1
  xdotool windowfocus --sync "$window" key ctrl+a BackSpace type --delay 30 -- '-a 2 -d 2'
  within 5 setting_is CommandLine "-a 2 -d 2"
  echo "CommandLine: $(setting CommandLine)"
  [ "$(setting CommandLine)" = "-a 2 -d 2" ] || return 1
  # The alternate list: [black screen], Standin, Zorbinax screensaver.
  xdotool key Tab Down
  within 5 setting_is AlternateScreenSaver 'C:\windows\system32\Standin.scr'
  echo "after one step: $(setting AlternateScreenSaver)"
  setting_is AlternateScreenSaver 'C:\windows\system32\Standin.scr' || return 1
  xdotool key Down
  within 5 setting_is AlternateScreenSaver 'C:\windows\system32\Described.scr'
  echo "after two steps: $(setting AlternateScreenSaver)"
  setting_is AlternateScreenSaver 'C:\windows\system32\Described.scr' || return 1
  xdotool key Up
  within 5 setting_is AlternateScreenSaver 'C:\windows\system32\Standin.scr'
  # "Settings..." starts the chosen screen saver's own setup.
  rm -f "$work/stand-in.log"
  xdotool key Tab space
  within 5 test -s "$work/stand-in.log"
  echo "Settings... started: $(tr -d '\r' <"$work/stand-in.log" 2>/dev/null)"
  [ "$(tr -d '\r' <"$work/stand-in.log")" = "Standin.scr|/c" ] || return 1
  # The hours list after the button, one step down: 0 -> 1.
  xdotool key Tab Down
  within 5 setting_is HoursToWait 1
  echo "HoursToWait: $(setting HoursToWait)"
  rm -f "$system32/Standin.scr" "$system32/Described.scr"
  [ "$(setting HoursToWait)" = 1 ] && xdotool key Escape && ended_with "$pid" 0
}
check "ZorbinaxScreenSaver.exe /c shows dialog 2003; controls changed through it land in the registry" setup_dialog

# Wine 8 does not show what a child window of another process draws, so the screen is not
# probed here: the program must take the given window as its parent, run in it, and end with it.
preview() { # letter
  set_setting CommandLine "-a 3 -s 3"
  set_setting HoursToWait 0
  wine "$build/wine_preview_host.exe" "$(winpath "$saver")" 4 "$1" >"$work/preview.out" 2>&1 &
  local pid=$!
  ended_with "$pid" 0 60
  local status=$?
  cat "$work/preview.out"
  [ "$status" -eq 0 ] && grep -q 'child window found' "$work/preview.out" &&
    grep -q 'screen saver ended, exit code 0' "$work/preview.out" &&
    grep -q "Starting defragmenter for 'C:\\\\'" "$saver_log"
}
check "ZorbinaxScreenSaver.exe /p runs in the given window and ends with it" preview p
check "ZorbinaxScreenSaver.exe /l is the same form" preview l

launched() { # exit code of the program, launcher arguments...; prints what was started
  local code=$1
  shift
  rm -f "$work/stand-in.log"
  STAND_IN_EXIT=$code wine "$launch/ZorbinaxScreenSaver.scr" "$@" >/dev/null 2>&1
  local status=$?
  # A program that replaces the launcher may still be starting when the launcher has ended.
  within 5 test -s "$work/stand-in.log"
  [ -f "$work/stand-in.log" ] && tr -d '\r' <"$work/stand-in.log" | tr '\n' ';'
  echo " launcher exit $status"
}
launcher_chain() {
  set_setting AlternateScreenSaver "$(winpath "$launch/Alternate.scr")"
  local out
  out=$(launched 1 /s) && echo "1 /s: $out" &&
    [ "$out" = "ZorbinaxScreenSaver.exe|/s;Alternate.scr|/s; launcher exit 0" ] || return 1
  out=$(launched 0 /s) && echo "0 /s: $out" &&
    [ "$out" = "ZorbinaxScreenSaver.exe|/s; launcher exit 0" ] || return 1
  out=$(launched 1 /p 1234) && echo "1 /p: $out" &&
    [ "$out" = "Alternate.scr|/p 1234; launcher exit 0" ] || return 1
  out=$(launched 1 /c:5678) && echo "1 /c: $out" &&
    [ "$out" = "ZorbinaxScreenSaver.exe|/c:5678;Alternate.scr|/c:5678; launcher exit 0" ] || return 1
  # An alternate that names the launcher itself (another case) is never started.
  set_setting AlternateScreenSaver "$(winpath "$launch/ZORBINAXSCREENSAVER.SCR")"
  out=$(launched 1 /s) && echo "self: $out" &&
    [ "$out" = "ZorbinaxScreenSaver.exe|/s; launcher exit 0" ]
}
check "the launcher chains to the alternate after exit code 1 only, arguments unchanged" launcher_chain

# The whole road: launcher, the real program's run, its exit code 1, the alternate; in a folder
# whose name is not ASCII, as a user's folder may be.
real_chain() {
  local road=$work/Straße-Ünïcødé
  mkdir -p "$road"
  cp "$launcher" "$saver" "$road/"
  cp "$work/fat-machine.json" "$work/fat16.img" "$road/"
  set_setting AlternateScreenSaver "$(winpath "$launch/Alternate.scr")"
  set_setting CommandLine "-a 1"
  set_setting HoursToWait 0
  rm -f "$work/stand-in.log"
  ZORBINAX_MACHINE=$(winpath "$road/fat-machine.json") STAND_IN_EXIT=0 \
    timeout 60 wine "$road/ZorbinaxScreenSaver.scr" /s
  local status=$?
  echo "launcher exit $status; started: $(tr -d '\r' <"$work/stand-in.log" 2>/dev/null)"
  [ "$status" -eq 0 ] && grep -q 'Finished.' "$road/ZorbinaxScreenSaver.log" &&
    [ "$(tr -d '\r' <"$work/stand-in.log")" = "Alternate.scr|/s" ]
}
check "launcher, program and alternate: a finished run with an alternate chains to it" real_chain
unset ZORBINAX_MACHINE STAND_IN_LOG
