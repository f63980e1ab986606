#!/bin/bash
# Installs the build into a temporary prefix and uses it as a user would: the command line and
# its manual page, and a small C program built against the installed header and pkg-config
# file; then checks that CPack's Debian package holds the same files.
# Usage: install_check.sh <build dir>
set -euo pipefail

build=$(cd "${1:?build dir}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
"$prefix/bin/zorbinax" --version | grep -q '^zorbinax '
grep -q '^\.TH ZORBINAX 1' "$prefix/share/man/man1/zorbinax.1"

pc=$(find "$prefix" -name zorbinax.pc)
[ -n "$pc" ] || { echo "no zorbinax.pc installed"; exit 1; }
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
cat >"$work/use_engine.c" <<'PROGRAM'
#include <stdio.h>
#include <string.h>

#include <zorbinax/zorbinax.h>

int main(void) {
  const ZChar text[] = {'D', 'i', 's', 'k', 0};
  const ZChar part[] = {'I', 'S', 0};
  int32_t runState = 2;
  StopZorbinax(&runState, -1);
  return stristrW(text, part) == text + 1 && runState == 2 ? 0 : 1;
}
PROGRAM
# A sanitizer build's library needs its runtime in the program too.
flags=$(sed -n 's/^CMAKE_C_FLAGS:STRING=//p' "$build/CMakeCache.txt")
# shellcheck disable=SC2046,SC2086
cc $flags -o "$work/use_engine" "$work/use_engine.c" $(pkg-config --cflags --libs zorbinax)
libdir=$(pkg-config --variable=libdir zorbinax)
LD_LIBRARY_PATH=$libdir "$work/use_engine"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
deb=$(find "$work/package" -maxdepth 1 -name 'zorbinax_*.deb')
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/zorbinax ./usr/include/zorbinax/zorbinax.h ./usr/share/man/man1/zorbinax.1 \
  libZorbinaxDll.so zorbinax.pc \
  ./usr/libexec/zorbinax/ZorbinaxScreenSaver.exe ./usr/libexec/zorbinax/ZorbinaxScreenSaver.scr \
  ./usr/share/xscreensaver/config/ZorbinaxScreenSaver.scr.xml; do
  grep -q -- "$file" <<<"$contents" || { echo "the package lacks $file"; exit 1; }
done
echo "installed, used from C, packaged"
