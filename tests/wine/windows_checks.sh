#!/usr/bin/env bash
# Checks the Windows binaries of a mingw build under Wine: their export tables, that they need
# no toolchain DLL, zorbinax.exe end to end on FAT images (fsck.fat clean, every file's content
# unchanged), the native platform on Wine's own drives, and the screen saver and its launcher.
# Usage: windows_checks.sh <mingw build dir>. Prints one "ok"/"FAILED" line per check and ends
# with "N passed, N failed". Wine runs in a fresh prefix under the build directory, with its
# own Xvfb display; both are ended by their process ids.
set -uo pipefail
build=$(cd "${1:?mingw build dir}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$build/wine-checks
rm -rf "$work"
mkdir -p "$work"

passed=0
failed=0
check() { # name, then the command
  local name=$1
  shift
  if "$@" >"$work/last.log" 2>&1; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    sed 's/^/    /' "$work/last.log" | tail -25
    failed=$((failed + 1))
  fi
}

dll=$build/ZorbinaxDll.dll
cli=$build/cli/zorbinax.exe
saver=$build/bin/ZorbinaxScreenSaver.exe
launcher=$build/bin/ZorbinaxScreenSaver.scr

# --- export tables and imports --------------------------------------------------------------
expected_exports="AddArrayString FragmentCount GetItemLcn IsFragmented RunZorbinax StopZorbinax
SystemErrorStr TreeBiggest TreeDetach TreeFirst TreeInsert TreeNext TreeNextPrev TreePrev
TreeSmallest stristr stristrW"

exports_of() {
  x86_64-w64-mingw32-objdump -p "$1" |
    awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^\t\[/ { print $3 } on && !/^\t\[/ { on = 0 }' |
    sort
}

exact_exports() {
  [ -f "$1" ] || { echo "missing $1"; return 1; }
  diff <(echo $expected_exports | tr ' ' '\n' | sort) <(exports_of "$1")
}

# Only DLLs of Windows itself: nothing of the compiler's runtime has to be shipped.
system_imports_only() {
  [ -f "$1" ] || { echo "missing $1"; return 1; }
  local imports
  imports=$(x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ { print tolower($3) }')
  echo "$imports"
  ! grep -Evx 'kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|msvcrt.dll' <<<"$imports"
}

check "ZorbinaxDll.dll exports exactly the 17 engine names" exact_exports "$dll"
for binary in "$dll" "$cli" "$saver" "$launcher"; do
  check "$(basename "$binary") needs no toolchain DLL" system_imports_only "$binary"
done
for binary in "$saver" "$launcher"; do
  check "$(basename "$binary") exports exactly the 17 engine names" exact_exports "$binary"
done

# --- Wine and its display -------------------------------------------------------------------
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
export MTOOLS_SKIP_CHECK=1
display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 640x480x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
mkdir -p "$WINEPREFIX"
wineserver -f -p >"$work/wineserver.log" 2>&1 &
server_pid=$!
# The processes of this prefix, by id: every one of them was started by these checks.
prefix_processes() {
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" &&
      echo "$pid"
  done
}
cleanup() {
  wineserver -k 2>/dev/null
  wait "$server_pid" 2>/dev/null
  local leftover
  leftover=$(prefix_processes)
  [ -n "$leftover" ] && kill $leftover 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT
wine wineboot --init >"$work/wineboot.log" 2>&1

# Host paths as Wine's drive Z: shows them.
winpath() { echo "Z:${1//\//\\}"; }

check "a plain C program runs the engine through ZorbinaxDll.dll on the real drives" \
  bash -c "cd '$build' && wine ./c_api_run_zorbinax.exe | tee /dev/stderr | grep -q '^pass'"
check "host files under Windows: positioned I/O, locks between opens, a non-ASCII name" \
  bash -c "wine '$build/host_file_probe.exe' '$(winpath "$work")' | tee /dev/stderr | grep -q '^host file: ok'"

# --- zorbinax.exe on FAT images -------------------------------------------------------------
image=$work/fat16.img
make_fragmented_image() {
  local host=$work/files i
  mkdir -p "$host/small" "$host/large"
  mkfs.fat -C -F 16 -s 4 -n WINECHECK "$image" 32768 >/dev/null
  mmd -i "$image" ::/Data ::/Data/Nested
  for ((i = 0; i < 120; i++)); do head -c $(((i % 7 + 1) * 3000)) /dev/urandom >"$host/small/s$i.bin"; done
  mcopy -i "$image" "$host"/small/* ::/Data/
  for ((i = 1; i < 120; i += 2)); do mdel -i "$image" "::/Data/s$i.bin"; done
  for ((i = 0; i < 12; i++)); do head -c $((60000 + i * 9000)) /dev/urandom >"$host/large/l$i.bin"; done
  mcopy -i "$image" "$host"/large/* ::/Data/Nested/
  rm -rf "$host"
}

checksums() { # image, output file
  local tree=$work/extracted
  rm -rf "$tree"
  mkdir -p "$tree"
  mcopy -s -n -m -i "$1" '::/*' "$tree/" && (cd "$tree" && find . -type f | sort | xargs sha256sum) >"$2"
}

# One run of zorbinax.exe on the image that moves data (the image changes), then fsck.fat and
# the checksums of every file.
run_on_image() { # zorbinax.exe arguments
  checksums "$image" "$work/before.txt" || return 1
  local image_before
  image_before=$(sha256sum <"$image")
  wine "$cli" --quiet "$@" >"$work/run.txt" 2>&1
  local status=$?
  cat "$work/run.txt"
  [ "$status" -eq 0 ] || { echo "exit status $status"; return 1; }
  grep -q '^Summary of ' "$work/run.txt" || return 1
  [ "$(sha256sum <"$image")" != "$image_before" ] || { echo "nothing was moved"; return 1; }
  fsck.fat -n "$image" || return 1
  checksums "$image" "$work/after.txt" || return 1
  diff "$work/before.txt" "$work/after.txt"
}

make_fragmented_image
check "zorbinax.exe --image defragments a FAT16 image (fsck.fat clean, contents unchanged)" \
  run_on_image --image "$(winpath "$image")" -a 3 -l "$(winpath "$work/run.log")" \
  --map "$(winpath "$work/map.png")"
check "zorbinax.exe writes its PNG map" bash -c "file '$work/map.png' | grep -q 'PNG image data, 1024 x 768'"

# Windows' C library has no inode numbers: outputs are told from inputs by the file index.
outputs_and_inputs() {
  local json
  json=$(winpath "$work/report.json")
  wine "$cli" --quiet -a 1 --image "$(winpath "$image")" --json "$json" >/dev/null 2>&1 &&
    wine "$cli" --quiet -a 1 --image "$(winpath "$image")" --json "$json" || return 1
  wine "$cli" --quiet -a 1 --image "$(winpath "$image")" --json "$(winpath "$image")" 2>&1
  [ $? -eq 2 ]
}
check "zorbinax.exe overwrites an existing output and refuses an input as output" outputs_and_inputs

# Names outside every code page: the wide command line, and the wide calls for every file.
non_ascii_paths() {
  local folder=$work/Daten-äö€
  mkdir -p "$folder"
  cp "$image" "$folder/bild-€.img"
  wine "$cli" -a 1 --image "$(winpath "$folder/bild-€.img")" -l "$(winpath "$folder/lög.log")" \
    --json "$(winpath "$folder/bericht-ü.json")" >"$work/non-ascii.txt" 2>&1
  local status=$?
  cat "$work/non-ascii.txt"
  [ "$status" -eq 0 ] || { echo "exit status $status"; return 1; }
  grep -qF "Summary of C: ($(winpath "$folder/bild-€.img"))" "$work/non-ascii.txt" &&
    grep -qF "bild-€.img" "$folder/lög.log" &&
    grep -q '"volumes"' "$folder/bericht-ü.json"
}
check "zorbinax.exe takes image, log and report paths outside the code page" non_ascii_paths

cat >"$work/machine.json" <<JSON
{"windir": "C:\\\\WINDOWS", "drives": [{"mount": "D:\\\\", "type": "fixed",
  "volume": {"fs": "fat", "image": "fat16.img"}}]}
JSON
export_machine() { ZORBINAX_MACHINE=$(winpath "$work/machine.json") run_on_image "$@"; }
check "ZORBINAX_MACHINE selects a machine file on Windows too (forced fill)" export_machine -a 5

# --- the native platform on Wine's drives ---------------------------------------------------
# Wine implements none of the defragmentation controls: the volume is reported and skipped.
native_run() {
  wine "$cli" -a 1 -d 3 'C:\' >"$work/native.txt" 2>&1
  local status=$?
  cat "$work/native.txt"
  echo "exit status $status"
  [ "$status" -le 1 ] || return 1
  grep -q "Opening volume '\\\\\\\\?\\\\Volume{.*}' at mountpoint 'C:'" "$work/native.txt" &&
    grep -q "Cannot defragment volume '\\\\\\\\?\\\\Volume{.*}' at mountpoint 'C:'" "$work/native.txt"
}
check "the native platform on Wine's C: reports the missing controls and ends cleanly" native_run

probe=$build/win32_platform_probe.exe
check "drive list, types and volume names through the platform equal the system's" \
  bash -c "wine '$probe' | tee /dev/stderr | grep -q '^same'"

source "$here/screensaver_checks.sh"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
