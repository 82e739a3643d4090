#!/usr/bin/env bash
# Automatic rotation of many small photos (48 x 32, about 1.5 KB each, a mix of
# Orientation 1, 3, 6 and 8): orvex -autosub -s against
# find | xargs exiftran -ai and find | xargs jhead -autorot on identical fresh
# copies, in the same run. Here the cost is per photo (opening, syncing,
# renaming), not per pixel. Prints the wall time of each and the ratios
# orvex / peer (below 1: orvex faster).
# Usage: bench/small_photos.sh BUILD_DIR     (COUNT=20000 RUNS=1 to change the size)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
count=${COUNT:-20000}
runs=${RUNS:-1}
orvex="$build/src/orvex"
maker="$build/bench/bench_make_photos"
for tool in exiftran jhead; do
  command -v "$tool" >/dev/null || { echo "small_photos: $tool not installed, skipped"; exit 0; }
done
[ -x "$orvex" ] && [ -x "$maker" ] || { echo "small_photos: build orvex and bench_make_photos first"; exit 1; }

data="${BENCH_DATA:-$build/bench-data}/small_photos_${count}"
"$maker" "$data" "$count" 48 32   # made once, kept for later runs
work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-bench-small.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
unset DISPLAY WAYLAND_DISPLAY

now() { date +%s%N; }
time_tool() {
  local name=$1 dir="$work/photos" start end
  rm -rf "$dir"
  cp -r "$data" "$dir"
  sync
  start=$(now)
  case $name in
    orvex) "$orvex" -autosub -s "$dir" ;;
    exiftran) find "$dir" -name '*.jpg' -print0 | xargs -0 exiftran -ai >/dev/null 2>&1 ;;
    jhead) find "$dir" -name '*.jpg' -print0 | xargs -0 jhead -autorot >/dev/null 2>&1 ;;
  esac
  end=$(now)
  if [ "$name" = orvex ]; then
    # 300 photos picked at random must now say Orientation 1 (exiftran reads them back).
    local bad
    bad=$(find "$dir" -name '*.jpg' | shuf -n 300 | tr '\n' '\0' | xargs -0 exiftran -d 2>/dev/null |
          grep -c 'Orientation.*\(Bottom-right\|Right-top\|Left-bottom\)' || true)
    [ "$bad" = 0 ] || { echo "small_photos: $bad photos still turned after orvex" >&2; exit 1; }
  fi
  echo $(( (end - start) / 1000000 ))
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2] + a[NR/2+1]) / 2)}'; }

echo "small_photos: $(nproc) cores, load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
to="" te="" tj=""
tools=(orvex exiftran jhead)
for ((r = 0; r < runs; r++)); do
  # A different order each run, so none always comes first after the copy.
  for ((k = 0; k < 3; k++)); do
    t=${tools[$(( (r + k) % 3 ))]}
    ms=$(time_tool "$t")
    case $t in orvex) to+="$ms " ;; exiftran) te+="$ms " ;; jhead) tj+="$ms " ;; esac
  done
done
mo=$(echo "$to" | tr ' ' '\n' | grep . | median)
me=$(echo "$te" | tr ' ' '\n' | grep . | median)
mj=$(echo "$tj" | tr ' ' '\n' | grep . | median)
echo "small_photos: $count photos 48x32, median of $runs runs: orvex -autosub -s ${mo} ms, find | xargs exiftran -ai ${me} ms, find | xargs jhead -autorot ${mj} ms"
awk -v o="$mo" -v e="$me" -v j="$mj" 'BEGIN {
  printf "small_photos: ratio orvex/exiftran %.2f, orvex/jhead %.2f (below 1: orvex faster; goal at most 1.5 against exiftran)\n", o / e, o / j }'
echo "small_photos: load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
