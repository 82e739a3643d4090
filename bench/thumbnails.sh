#!/usr/bin/env bash
# Thumbnails of a folder of real camera photos (8 to 14 megapixels) made by the
# grid against "vipsthumbnail -s 145" on the same files in the same run, both
# on two cores: the grid's two worker threads, and two vipsthumbnail processes
# of one thread each over half the files. 145-pixel thumbnails, high quality.
# "Cold" means an empty thumbnail store (the files are in the page cache for
# both tools alike); "warm" a second visit with the store filled.
# Goals on 2 cores:
#   warm 1,000 photos: every cell drawn within 0.3 s, no photo opened;
#   cold: usable and the first screen drawn within 0.5 s at any folder size;
#   warm 50,000 photos: usable with the first screen drawn within 1 s;
#   cold all 500 thumbnails: time ratio to vipsthumbnail <= 0.60;
#   memory: 1,000 photos <= 70 MiB above the empty window while the background
#   work runs; the store <= 16 KiB per photo.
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

field() {  # name, line: the number after name
  awk -v k="$1" '{for (i = 1; i < NF; i++) if ($i == k) print $(i + 1)}' <<<"$2"
}

vips_seconds() {  # folder: two vipsthumbnail processes over half the files each
  local dir=$1 t0 t1
  ls "$dir"/*.jpg >"$work/list"
  split -n l/2 "$work/list" "$work/half."
  rm -rf "$work/vout"; mkdir -p "$work/vout"
  t0=$(now)
  VIPS_CONCURRENCY=1 xargs -a "$work/half.aa" vipsthumbnail -s 145 -o "$work/vout/%s.jpg" &
  VIPS_CONCURRENCY=1 xargs -a "$work/half.ab" vipsthumbnail -s 145 -o "$work/vout/%s.jpg" &
  wait
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e9}'
}

compare() {  # label, folder: the grid with an empty store (all thumbnails made) against vipsthumbnail
  local label=$1 dir=$2 line peer all n
  cat "$dir"/*.jpg >/dev/null  # both tools read from the page cache
  rm -rf "$work/cache"
  line=$("$helper" grid "$dir" "$work/cache" all 2>/dev/null)
  peer=$(vips_seconds "$dir")
  n=$(ls "$dir" | wc -l)
  all=$(field all_ms "$line")
  echo "$label cold: grid $line"
  echo "$label cold: pipeline without the store $("$helper" pipeline 2 "$dir")"
  awk -v s="$peer" -v n="$n" -v o="$all" -v l="$label" 'BEGIN {
    printf "%s: vipsthumbnail -s 145 (2 processes x 1 thread) seconds %.3f files_per_second %.1f\n", l, s, n / s
    printf "%s: ratio orvex all thumbnails / vipsthumbnail time %.3f (goal <= 0.60)\n", l, o / 1000 / s }'
}

fill "$work/baseline" "$copies" "${large[@]}"
compare "baseline $copies" "$work/baseline"
fill "$work/progressive" "$copies" "${progressive[@]}"
compare "progressive $copies" "$work/progressive"

# Larger folders share the photos' bytes through hard links.
"$helper" link "$work/baseline" "$work/f1000" 1000
cat "$work/baseline"/*.jpg >/dev/null
rm -rf "$work/cache"
cold=$("$helper" grid "$work/f1000" "$work/cache" all 2>/dev/null)
echo "grid 1000 cold: $cold"
warm=$("$helper" grid "$work/f1000" "$work/cache" all 2>/dev/null)
echo "grid 1000 warm: $warm"
echo "summary: cold first screen $(field first_screen_final_ms "$cold") ms (goal <= 500), usable $(field usable_ms "$cold") ms;" \
  "1,000 photos $(field peak_above_empty_mib "$cold") MiB above the empty window (goal <= 70);" \
  "store $(field store_kib_per_photo "$cold") KiB per photo (goal <= 16)"
echo "summary: warm 1,000 every cell drawn in $(field all_ms "$warm") ms (goal <= 300), photos opened $(field photos_opened "$warm") (goal 0)"
rm -rf "$work/f1000"
for n in 10000 50000; do
  "$helper" link "$work/baseline" "$work/f$n" "$n"
  rm -rf "$work/cache"
  cold=$("$helper" grid "$work/f$n" "$work/cache" usable 2>/dev/null)
  echo "grid $n cold, to usable: $cold"
  echo "summary: cold $n first screen $(field first_screen_final_ms "$cold") ms (goal <= 500), usable $(field usable_ms "$cold") ms"
  if [ "$n" = 50000 ]; then
    # A second visit: the store holds every photo of the folder.
    rm -rf "$work/cache"
    "$helper" fillstore "$work/f$n" "$work/cache" >/dev/null
    warm=$("$helper" grid "$work/f$n" "$work/cache" usable 2>/dev/null)
    echo "grid $n warm, to usable: $warm"
    echo "summary: warm $n first screen $(field first_screen_final_ms "$warm") ms, usable $(field usable_ms "$warm") ms" \
      "(goal <= 1000), photos opened $(field photos_opened "$warm")"
  fi
  rm -rf "$work/f$n" "$work/cache"
done
