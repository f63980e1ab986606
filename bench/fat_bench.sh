#!/usr/bin/env bash
# Moves on a real FAT32 image: Action 1 (-a 2) and Action 2 (-a 3) through the zorbinax CLI,
# timed beside a raw sequential copy of the same number of bytes on the same disk and beside
# the way users make an image contiguous today (copy out, new file system, copy back in).
# Usage: bench/fat_bench.sh BUILD_DIR. ZORBINAX_BENCH_SMOKE=1 shrinks it to a few seconds;
# ZORBINAX_BENCH_FAT_MIB=4096 makes a 4 GiB image whose first folder keeps 8,000 entries.
# Each figure is the median of ZORBINAX_BENCH_ROUNDS rounds (3; 1 in the smoke run), the runs
# and their raw copies taken in turn so that a slow spell of the disk hits both alike.
set -euo pipefail

build=${1:?usage: fat_bench.sh BUILD_DIR}
cli=""
for candidate in "$build/zorbinax" "$build/cli/zorbinax"; do
  [ -x "$candidate" ] && cli=$candidate && break
done
for tool in mkfs.fat mcopy mdel fsck.fat; do
  command -v "$tool" >/dev/null || { echo "fat_bench: $tool is not installed; skipped"; exit 0; }
done
if [ -z "$cli" ]; then
  echo "fat_bench: the zorbinax CLI is not built in $build; skipped"
  exit 0
fi

if [ "${ZORBINAX_BENCH_SMOKE:-0}" = 1 ]; then
  size_kib=65536 first_round=60 file_kib=24 rounds=${ZORBINAX_BENCH_ROUNDS:-1}
else
  size_kib=$(( ${ZORBINAX_BENCH_FAT_MIB:-1024} * 1024 ))
  first_round=$(( size_kib / 262 )) file_kib=96 rounds=${ZORBINAX_BENCH_ROUNDS:-3}
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zorbinax_fat_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
base=$work/base.img

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
rate() { awk -v bytes="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.1f", bytes / 1048576 / s; else print "-" }'; }

# Host files of varied sizes, written in batches so that mtools runs a few times only.
make_files() {  # dir count mean_kib seed
  mkdir -p "$1"
  local i
  for ((i = 0; i < $2; i++)); do
    head -c $(( ($3 / 2 + (i * 7919 + $4) % $3) * 1024 )) /dev/urandom >"$1/f$i.bin"
  done
}

# FSInfo's next-free hint back to the start, so that new files fill the holes.
reset_next_free_hint() {
  local fsinfo
  fsinfo=$(od -An -tu2 -j48 -N2 "$1" | tr -d ' ')
  printf '\xff\xff\xff\xff' | dd of="$1" bs=1 seek=$((fsinfo * 512 + 492)) conv=notrunc status=none
}

mkfs.fat -C -F 32 -n BENCH "$base" "$size_kib" >/dev/null
make_files "$work/a" "$first_round" "$file_kib" 1
mmd -i "$base" ::/a ::/b
mcopy -i "$base" "$work"/a/* ::/a/
odd=()
for ((i = 1; i < first_round; i += 2)); do odd+=("::/a/f$i.bin"); done
mdel -i "$base" "${odd[@]}"
reset_next_free_hint "$base"
make_files "$work/b" $((first_round / 3)) $((file_kib * 3)) 2
mcopy -i "$base" "$work"/b/* ::/b/
rm -rf "$work/a" "$work/b"
files=$(( first_round - first_round / 2 + first_round / 3 ))

# 4 KiB blocks that differ between two images: the bytes a run wrote.
changed_bytes() {
  if ! command -v python3 >/dev/null; then echo 0; return; fi
  python3 - "$1" "$2" <<'PY'
import sys
changed = 0
with open(sys.argv[1], 'rb') as a, open(sys.argv[2], 'rb') as b:
    while True:
        x, y = a.read(1 << 20), b.read(1 << 20)
        if not x:
            break
        for i in range(0, len(x), 4096):
            if x[i:i + 4096] != y[i:i + 4096]:
                changed += 4096
print(changed)
PY
}

echo "FAT32 image: $((size_kib / 1024)) MiB, $files files, fragmented by interleaved writes"
printf '| %-34s | %8s | %12s | %8s |\n' "run" "wall s" "MiB written" "MiB/s"
printf '|%s|%s|%s|%s|\n' "------------------------------------" "----------" "--------------" "----------"
row() { printf '| %-34s | %8s | %12s | %8s |\n' "$1" "$2" "$(awk -v b="$3" 'BEGIN { printf "%.1f", b / 1048576 }')" "$4"; }

# One round: the run on a fresh copy of the image, then a raw copy of exactly the bytes it wrote,
# read from the image and written with fdatasync, as the run's own moves end on the disk.
run_action() {  # option -> "seconds written raw_seconds"
  local image=$work/action.img start end seconds written raw_seconds
  cp --sparse=always "$base" "$image"
  sync
  start=$(now)
  "$cli" --quiet --image "$image" -a "$1" >/dev/null || [ $? -eq 1 ]
  sync
  end=$(now)
  seconds=$(elapsed "$start" "$end")
  written=$(changed_bytes "$base" "$image")
  fsck.fat -n "$image" >/dev/null || echo "fat_bench: fsck.fat found errors after -a $1" >&2
  [ "$written" -gt 0 ] || written=4096
  start=$(now)
  dd if="$image" of="$work/raw.bin" bs=1M count="$written" iflag=fullblock,count_bytes \
    conv=fdatasync status=none
  end=$(now)
  raw_seconds=$(elapsed "$start" "$end")
  rm -f "$work/raw.bin" "$image"
  echo "$seconds $written $raw_seconds"
}

# What users do today: copy everything out, make a new file system, copy it all back.
rebuild() {  # -> "seconds bytes"
  local start end data
  rm -rf "$work/out" "$work/rebuilt.img"
  start=$(now)
  mkdir "$work/out"
  mcopy -s -n -m -i "$base" '::/*' "$work/out/"
  mkfs.fat -C -F 32 -n BENCH "$work/rebuilt.img" "$size_kib" >/dev/null
  mcopy -s -m -i "$work/rebuilt.img" "$work"/out/* ::/
  sync
  end=$(now)
  data=$(du -sb "$work/out" | cut -f1)
  echo "$(elapsed "$start" "$end") $((data * 2))"
}

declare -A seconds raw written
for ((round = 0; round < rounds; round++)); do
  for option in 2 3; do
    read -r s w r < <(run_action "$option")
    seconds[$option]+="$s " raw[$option]+="$r " written[$option]=$w
  done
  read -r s w < <(rebuild)
  seconds[rebuild]+="$s " written[rebuild]=$w
done
for option in 2 3; do
  s=$(median <<<"${seconds[$option]}") r=$(median <<<"${raw[$option]}") w=${written[$option]}
  row "zorbinax -a $option (Action $((option - 1)))" "$s" "$w" "$(rate "$w" "$s")"
  row "raw copy, same bytes, fdatasync" "$r" "$w" "$(rate "$w" "$r")"
done
rebuilt=$(median <<<"${seconds[rebuild]}")
row "copy out, mkfs.fat, copy back" "$rebuilt" "${written[rebuild]}" \
  "$(rate "${written[rebuild]}" "$rebuilt")"
echo "Medians of $rounds rounds; -a 3 runs (s): ${seconds[3]}; raw copies (s): ${raw[3]}"
echo "-a 3 against the raw copy: $(ratio "$(median <<<"${seconds[3]}")" "$(median <<<"${raw[3]}")") (target at most 1.30)"
echo "-a 3 against copy out, mkfs.fat, copy back: $(ratio "$(median <<<"${seconds[3]}")" "$rebuilt") (target at most 0.50)"
