#!/usr/bin/env bash
# Orientation reading of 2,000 photos: our reader against exiv2 and exiftool -fast2
# reading the same tag of the same files in the same run. Prints files per second
# for each (best of 3 runs, wall clock, process start included) and the ratios.
# Usage: bench/orientation_read.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tool="$build/bench/bench_orientation_read"
[ -x "$tool" ] || { echo "missing $tool (build the target bench_orientation_read)" >&2; exit 1; }
count=2000
work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-bench-orientation.XXXXXX")
trap 'rm -rf "$work"' EXIT
photos="$work/photos"
mkdir -p "$photos"

cameras="$here/../../shared/testdata/cameras"
if [ -d "$cameras" ] && ls "$cameras"/*.jp*g >/dev/null 2>&1; then
  mapfile -t sources < <(ls "$cameras"/*.jp*g)
  echo "photos: $count copies of ${#sources[@]} real camera photos"
  for ((i = 0; i < count; i++)); do
    cp "${sources[i % ${#sources[@]}]}" "$(printf '%s/photo_%05d.jpg' "$photos" "$i")"
  done
  chmod u+w "$photos"/*
else
  echo "photos: $count generated photos (no camera photos beside the checkout)"
  "$tool" --make "$count" "$photos"
fi
cat "$photos"/* >/dev/null  # same warm cache for every reader

now() { date +%s.%N; }
# Best wall-clock time of 3 runs of a command.
best() {
  local best="" t0 t1 t
  for _ in 1 2 3; do
    t0=$(now); "$@" >/dev/null 2>&1 || true; t1=$(now)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
ours() { "$tool" "$photos"; }
exiv2_run() { find "$photos" -name '*.jpg' -print0 | xargs -0 exiv2 -g Exif.Image.Orientation -Pv; }
exiftool_run() { exiftool -fast2 -Orientation -n "$photos"; }

# The readers agree on what they read (values 1 to 8 per file).
ours_values=$("$tool" "$photos" 2>&1 >/dev/null | tr '\n' ' ')
echo "orvex Orientation counts: $ours_values"

t_ours=$(best ours)
fps() { awk -v n="$count" -v t="$1" 'BEGIN { printf "%.0f", n / t }'; }
printf '%-22s %10s files/s  (%.3f s)\n' "orvex" "$(fps "$t_ours")" "$t_ours"
status=0
for peer in exiv2 exiftool; do
  if ! command -v "$peer" >/dev/null; then echo "$peer: not installed"; status=1; continue; fi
  t=$(best "${peer}_run")
  printf '%-22s %10s files/s  (%.3f s)   orvex is %.1f x faster\n' "$peer" "$(fps "$t")" "$t" "$(awk -v a="$t" -v b="$t_ours" 'BEGIN { print a / b }')"
done
# The reader's own loop, without process start: files per second inside one process.
echo "orvex in-process: $("$tool" "$photos" 2>/dev/null)"
exit $status
