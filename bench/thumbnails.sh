#!/usr/bin/env bash
# Thumbnails of a folder of real camera photos (8 to 14 megapixels) made by the
# grid's pipeline against "vipsthumbnail -s 145" on the same files in the same
# run, both on two cores: our two worker threads, and two vipsthumbnail
# processes of one thread each over half the files. 145-pixel thumbnails, high
# quality. Then the grid itself in an 800 x 600 window: time to the first
# screen of thumbnails, to a usable grid, and memory above the empty window
# for 1,000 and 10,000 photos, and a 50,000-photo folder to usable.
# Goals on 2 cores: time ratio <= 0.65 and >= 60 photos/s; first screen
# <= 0.5 s; 1,000 photos <= 70 MiB above the empty window; 50,000 usable <= 1.5 s.
# Usage: bench/thumbnails.sh BUILD_DIR   (COPIES=500 by default)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
copies=${COPIES:-500}
data="${ORVEX_TESTDATA:-$here/../../shared/testdata}/cameras"
[ -d "$data" ] || { echo "real photos not present ($data): skipped"; exit 0; }
command -v vipsthumbnail >/dev/null || { echo "vipsthumbnail not installed (libvips-tools)"; exit 1; }
command -v jpegtran >/dev/null || { echo "jpegtran not installed (libjpeg-turbo-progs)"; exit 1; }
helper="$build/bench/bench_thumbnails"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

mapfile -t large < <("$helper" size "$data"/*.jpg "$data"/*.jpeg 2>/dev/null | awk '$2 >= 8 && $2 <= 14 {print $1}')
[ ${#large[@]} -gt 0 ] || { echo "no 8-14 megapixel photos in $data"; exit 1; }
echo "photos cycled: ${#large[@]} ($(for f in "${large[@]}"; do basename "$f"; done | tr '\n' ' '))"

# The same photos recoded progressive (same pixels, several scans).
mkdir -p "$work/prog-src"
for f in "${large[@]}"; do jpegtran -copy all -progressive -outfile "$work/prog-src/$(basename "$f")" "$f"; done
mapfile -t progressive < <(ls "$work/prog-src"/*)

fill() {  # folder, count, files...
  local dir=$1 count=$2; shift 2
  local list=("$@")
  mkdir -p "$dir"
  for ((i = 0; i < count; i++)); do cp "${list[i % ${#list[@]}]}" "$dir/photo_$(printf %05d "$i").jpg"; done
}
now() { date +%s%N; }

compare() {  # label, folder
  local label=$1 dir=$2
  cat "$dir"/*.jpg >/dev/null  # both tools read from the page cache
  local line ours t0 t1 peer
  line=$("$helper" pipeline 2 "$dir")
  ours=$(awk '{for (i = 1; i < NF; i++) if ($i == "seconds") print $(i + 1)}' <<<"$line")
  ls "$dir"/*.jpg >"$work/list"
  split -n l/2 "$work/list" "$work/half."
  rm -rf "$work/vout"; mkdir -p "$work/vout"
  t0=$(now)
  VIPS_CONCURRENCY=1 xargs -a "$work/half.aa" vipsthumbnail -s 145 -o "$work/vout/%s.jpg" &
  VIPS_CONCURRENCY=1 xargs -a "$work/half.ab" vipsthumbnail -s 145 -o "$work/vout/%s.jpg" &
  wait
  t1=$(now)
  peer=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e9}')
  local n; n=$(wc -l <"$work/list")
  echo "$label: ours $line"
  awk -v s="$peer" -v n="$n" -v o="$ours" -v l="$label" 'BEGIN {
    printf "%s: vipsthumbnail -s 145 (2 processes x 1 thread) seconds %.3f files_per_second %.1f\n", l, s, n / s
    printf "%s: ratio orvex/vipsthumbnail time %.3f (goal <= 0.65)\n", l, o / s }'
}

fill "$work/baseline" "$copies" "${large[@]}"
compare "baseline $copies" "$work/baseline"
fill "$work/progressive" "$copies" "${progressive[@]}"
compare "progressive $copies" "$work/progressive"

# Larger folders share the photos' bytes through hard links.
for n in 1000 10000 50000; do
  "$helper" link "$work/baseline" "$work/f$n" "$n"
  cat "$work/baseline"/*.jpg >/dev/null
  echo "grid $n: $("$helper" grid "$work/f$n" 2>/dev/null)"
  rm -rf "$work/f$n"
done
