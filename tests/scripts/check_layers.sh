#!/usr/bin/env bash
# The layers point down only: the base includes nothing of ours beyond the public records, and
# backends and front ends reach the engine through the platform interface and the public API.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

bad=0
report() {
  echo "layer violation: $1"
  bad=1
}

while IFS= read -r line; do report "$line"; done < <(
  grep -rn '#include "' base | grep -v '#include "base/\|#include "zorbinax/' || true)
while IFS= read -r line; do report "$line"; done < <(
  grep -rn '#include "engine/' engine/platform screensaver cli launcher 2>/dev/null |
    grep -v '#include "engine/platform/' || true)

[ "$bad" -eq 0 ] && echo "layers: ok"
exit "$bad"
