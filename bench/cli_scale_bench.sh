#!/usr/bin/env bash
# The whole zorbinax command on NTFS images of many files: the analysis alone (-a 1) with
# --quiet, with the report printed, and with a JSON report, so that what the command line adds
# per item to the engine's own work shows at 100,000 and 1,000,000 files.
# Usage: bench/cli_scale_bench.sh BUILD_DIR. The images are made by the NTFS analysis benchmark;
# ZORBINAX_BENCH_NTFS_DIR keeps them (or finds them) in that folder. They are opened read-only.
# ZORBINAX_BENCH_SMOKE=1 runs one image of 300 files; ZORBINAX_BENCH_CLI_FILES="100000" picks
# among that benchmark's sizes (or images already in the folder). Each figure (wall and CPU
# seconds, CPU being user and system) is the median of ZORBINAX_BENCH_ROUNDS runs (5; 1 in the
# smoke run).
set -euo pipefail

build=${1:?usage: cli_scale_bench.sh BUILD_DIR}
cli=$build/cli/zorbinax
[ -x "$cli" ] || cli=$build/zorbinax
maker=$build/bench_ntfs_analysis_bench
if [ ! -x "$cli" ]; then
  echo "cli_scale_bench: the zorbinax CLI is not built in $build; skipped"
  exit 0
fi

if [ "${ZORBINAX_BENCH_SMOKE:-0}" = 1 ]; then
  sizes=300 rounds=${ZORBINAX_BENCH_ROUNDS:-1}
else
  sizes=${ZORBINAX_BENCH_CLI_FILES:-100000 1000000} rounds=${ZORBINAX_BENCH_ROUNDS:-5}
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zorbinax_cli_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
images=${ZORBINAX_BENCH_NTFS_DIR:-$work}
mkdir -p "$images"

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The image of this many files, made by the analysis benchmark unless it is there already.
make_image() {  # files image
  [ -f "$2" ] && return
  [ -x "$maker" ] || { echo "cli_scale_bench: $maker is not built; skipped"; exit 0; }
  command -v mkntfs >/dev/null || { echo "cli_scale_bench: mkntfs is not installed; skipped"; exit 0; }
  ZORBINAX_BENCH_NTFS_DIR=$images "$maker" --benchmark_filter="AnalyseNtfsImage/$1/" \
    >"$work/maker.log" 2>&1 || { cat "$work/maker.log" >&2; exit 1; }
  [ -f "$2" ] || { echo "cli_scale_bench: no image of $1 files could be made" >&2; exit 1; }
}

# "WALL CPU" seconds of one run (CPU: user and system); a run that fails stops the benchmark.
run_once() {  # machine_file extra_arguments...
  local machine=$1 TIMEFORMAT='%R %U %S'
  shift
  { time "$cli" --machine "$machine" -a 1 "$@" >/dev/null 2>"$work/err"; } 2>"$work/time" || {
    echo "cli_scale_bench: zorbinax failed:" >&2
    cat "$work/err" >&2
    exit 1
  }
  awk '{ printf "%.3f %.3f", $1, $2 + $3 }' "$work/time"
}

timed() {  # label machine_file extra_arguments...
  local label=$1 walls="" cpus="" i figures
  shift
  for ((i = 0; i < rounds; i++)); do
    figures=$(run_once "$@")
    walls+=" ${figures% *}" cpus+=" ${figures#* }"
  done
  printf '  %-8s %8.3f s wall %8.3f s CPU\n' "$label" "$(echo "$walls" | median)" \
    "$(echo "$cpus" | median)"
}

for files in $sizes; do
  image=$images/zorbinax_ntfs_bench_$files.img
  make_image "$files" "$image"
  machine=$work/machine_$files.json
  printf '{"drives": [{"mount": "C:\\\\", "readOnly": true, "volume": {"fs": "ntfs", "image": "%s"}}]}\n' \
    "$image" >"$machine"
  run_once "$machine" --quiet >/dev/null  # brings the image's pages into memory
  echo "zorbinax -a 1 on $files files (median of $rounds):"
  timed quiet "$machine" --quiet
  timed report "$machine"
  timed json "$machine" --quiet --json "$work/report.json"
done
