#!/usr/bin/env bash
# Automatic rotation of a folder of 12-megapixel photos (a mix of Orientation
# 1, 3, 6 and 8): orvex -autosub -s against exiftran -ai and jhead -autorot on
# identical fresh copies, in the same run. Prints the median wall time of each
# and the ratios (peer time / orvex time: above 1 means orvex is faster).
# Usage: bench/auto_rotate.sh BUILD_DIR     (COUNT=200 RUNS=3 to change the size)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${COUNT:-200}
runs=${RUNS:-3}
orvex="$build/src/orvex"
maker="$build/bench/bench_make_photos"
for tool in exiftran jhead jpegtran; do
  command -v "$tool" >/dev/null || { echo "auto_rotate: $tool not installed, skipped"; exit 0; }
done
[ -x "$orvex" ] && [ -x "$maker" ] || { echo "auto_rotate: build orvex and bench_make_photos first"; exit 1; }

data="${BENCH_DATA:-$build/bench-data}/auto_rotate_${count}"
"$maker" "$data" "$count"   # made once, kept for later runs
work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-bench-auto.XXXXXX")
trap 'rm -rf "$work"' EXIT
# orvex must not read or change the user's own settings.
export XDG_CONFIG_HOME="$work/config"
unset DISPLAY WAYLAND_DISPLAY

now() { date +%s%N; }
# time_tool NAME: copies the photos afresh, flushes the copy to disk, then times the tool.
time_tool() {
  local name=$1 dir="$work/photos" start end
  rm -rf "$dir"
  cp -r "$data" "$dir"
  sync
  start=$(now)
  case $name in
    orvex) "$orvex" -autosub -s "$dir" ;;
    exiftran) (cd "$dir" && exiftran -ai ./*.jpg >/dev/null 2>&1) ;;
    jhead) (cd "$dir" && jhead -autorot ./*.jpg >/dev/null) ;;
  esac
  end=$(now)
  if [ "$name" = orvex ]; then check "$dir"; fi
  echo $(( (end - start) / 1000000 ))
}
# Every photo of the run must now say Orientation 1 (exiftran reads it back).
check() {
  local bad
  bad=$(cd "$1" && exiftran -d ./*.jpg 2>/dev/null | grep -c 'Orientation.*\(Bottom-right\|Right-top\|Left-bottom\)' || true)
  [ "$bad" = 0 ] || { echo "auto_rotate: $bad photos still turned after orvex" >&2; exit 1; }
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2] + a[NR/2+1]) / 2)}'; }

echo "auto_rotate: $(nproc) cores, load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A times=([orvex]="" [exiftran]="" [jhead]="")
tools=(orvex exiftran jhead)
for ((r = 0; r < runs; r++)); do
  # A different order each run, so none always comes first after the copy.
  for ((k = 0; k < 3; k++)); do
    t=${tools[$(( (r + k) % 3 ))]}
    ms=$(time_tool "$t")
    times[$t]+="$ms "
  done
done
for t in "${tools[@]}"; do
  echo "$t: runs ${times[$t]}ms"
done
mo=$(echo "${times[orvex]}" | tr ' ' '\n' | grep . | median)
me=$(echo "${times[exiftran]}" | tr ' ' '\n' | grep . | median)
mj=$(echo "${times[jhead]}" | tr ' ' '\n' | grep . | median)
echo "auto_rotate: $count photos 4000x3000, median of $runs runs: orvex ${mo} ms, exiftran -ai ${me} ms, jhead -autorot ${mj} ms"
awk -v o="$mo" -v e="$me" -v j="$mj" 'BEGIN {
  printf "auto_rotate: ratio exiftran/orvex %.2f, jhead/orvex %.2f (above 1: orvex faster)\n", e / o, j / o
  printf "auto_rotate: orvex time / exiftran time %.2f, orvex time / jhead time %.2f (goal on two cores: at most 0.55 against exiftran)\n", o / e, o / j }'
echo "auto_rotate: load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
