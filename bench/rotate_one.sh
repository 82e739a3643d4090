#!/usr/bin/env bash
# One 24-megapixel photo (6000x4000, 4:2:0) turned 90 degrees clockwise by
# "orvex -s -r" and by "jpegtran -copy all -trim -rotate 90", alternately, RUNS
# times each on a fresh copy; prints both medians and the ratio (goal: <= 1.10).
# Our run includes what makes it safe: fsync of the new file and of the folder,
# and the rename; jpegtran writes a separate output file without fsync.
# Usage: bench/rotate_one.sh BUILD_DIR   (RUNS=9 by default)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-9}
command -v jpegtran >/dev/null || { echo "jpegtran not installed (libjpeg-turbo-progs)"; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"   # default settings: no backup copy

helper="$build/bench/bench_transform_one"
"$helper" make "$work/photo.jpg" 6000 4000
echo "photo: 6000x4000 4:2:0, $(stat -c %s "$work/photo.jpg") bytes"

# The command line when it turns the photo; our layer called directly otherwise.
cp "$work/photo.jpg" "$work/probe.jpg"
if "$build/src/orvex" -s -r "$work/probe.jpg" </dev/null >/dev/null 2>&1 &&
   ! cmp -s "$work/photo.jpg" "$work/probe.jpg"; then
  ours=("$build/src/orvex" -s -r); label="orvex -s -r"
else
  ours=("$helper" rotate); label="transform layer (bench_transform_one)"
fi

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
: >"$work/ours.txt"; : >"$work/peer.txt"
for ((i = 0; i < runs; i++)); do
  cp "$work/photo.jpg" "$work/a.jpg"
  t0=$(now); "${ours[@]}" "$work/a.jpg" </dev/null >/dev/null; t1=$(now)
  echo $(((t1 - t0) / 1000)) >>"$work/ours.txt"
  cp "$work/photo.jpg" "$work/b.jpg"; rm -f "$work/out.jpg"
  t0=$(now); jpegtran -copy all -trim -rotate 90 -outfile "$work/out.jpg" "$work/b.jpg"; t1=$(now)
  echo $(((t1 - t0) / 1000)) >>"$work/peer.txt"
done
cmp -s "$work/a.jpg" "$work/out.jpg" && same="identical" || same="different"
ours_ms=$(median <"$work/ours.txt" | awk '{printf "%.1f", $1 / 1000}')
peer_ms=$(median <"$work/peer.txt" | awk '{printf "%.1f", $1 / 1000}')
echo "$label: median ${ours_ms} ms over $runs runs"
echo "jpegtran -copy all -trim -rotate 90: median ${peer_ms} ms over $runs runs"
echo "results byte-for-byte: $same"
awk -v a="$ours_ms" -v b="$peer_ms" 'BEGIN {printf "ratio orvex/jpegtran: %.3f (goal <= 1.10)\n", a / b}'
