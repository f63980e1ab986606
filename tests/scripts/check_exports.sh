#!/bin/bash
# Checks that the engine library exports exactly its 17 functions and nothing else of ours.
# Usage: check_exports.sh <build dir>
set -euo pipefail

library="${1:?build dir}/libZorbinaxDll.so"
[ -f "$library" ] || { echo "missing $library"; exit 1; }

expected="AddArrayString FragmentCount GetItemLcn IsFragmented RunZorbinax StopZorbinax
SystemErrorStr TreeBiggest TreeDetach TreeFirst TreeInsert TreeNext TreeNextPrev TreePrev
TreeSmallest stristr stristrW"

# The version script hides everything else, so no foreign symbol has to be ignored; a version
# suffix (name@VERSION), should a toolchain add one, is not part of the name.
actual=$(nm -D --defined-only "$library" | awk '{ print $3 }' | sed 's/@.*//' | sort)
wanted=$(echo $expected | tr ' ' '\n' | sort)

if [ "$actual" != "$wanted" ]; then
  echo "exports differ (< expected, > actual):"
  diff <(echo "$wanted") <(echo "$actual") || true
  exit 1
fi
echo "17 exports, nothing else"
