#!/usr/bin/env bash
# Where photos really live: the grid's thumbnail store on a maximized window,
# on a share mounted again, on a disk that comes back under another device
# number, and on a card whose change time is not one. Each figure is a ratio
# against its peer measured in the same run (the cold visit, the same-mount
# warm visit), with the photos the decoder opened counted.
# Goals:
#   a window 1,600 pixels wide, and the same at twice the pixel ratio: the warm
#   visit of 200 camera photos opens none and takes at most half the cold time;
#   300 photos on an sshfs share mounted again: warm within 2x the same-mount
#   warm visit, 0 opened; the same on an ext4 disk through another loop device;
#   a photo changed in place with the same size and time on an exFAT card:
#   decoded again (never shown stale), the others not.
# Usage: bench/thumbnail_mounts.sh BUILD_DIR   (needs /work/shared-style photos;
# the mounts need FUSE, the loop device root; each part says when it skips)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
shared="${ORVEX_SHARED:-$here/../../shared}"
helper="$build/bench/bench_thumbnails"
share="$here/../scripts/fuse-share"
export QT_QPA_PLATFORM=offscreen

sources=()
for d in "$shared/corpus" "$shared/testdata/cameras"; do
  [ -d "$d" ] && sources+=("$d"/*.jpg)
done
[ ${#sources[@]} -gt 0 ] || { echo "real photos not present ($shared): skipped"; exit 0; }
# Camera photos: 2 megapixels and more.
mapfile -t photos < <("$helper" size "${sources[@]}" 2>/dev/null | awk '$2 >= 2 {print $1}')
[ ${#photos[@]} -gt 0 ] || { echo "no camera photos of 2 megapixels or more in $shared"; exit 1; }
echo "camera photos cycled: ${#photos[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-mounts-XXXXXX")
mounts=()
loops=()
cleanup() {
  for m in "${mounts[@]}"; do "$share" umount "$m" >/dev/null 2>&1 || umount "$m" 2>/dev/null || true; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fill() {  # folder count: copies cycling the camera photos
  mkdir -p "$1"
  for ((i = 0; i < $2; i++)); do cp "${photos[i % ${#photos[@]}]}" "$1/photo_$(printf %05d "$i").jpg"; done
}
field() { awk -v k="$1" '{for (i = 1; i < NF; i++) if ($i == k) print $(i + 1)}' <<<"$2"; }
grid() {  # dir cache [size]: one visit until every thumbnail is in
  "$helper" grid "$1" "$2" all "${3:-800x600}" 2>/dev/null
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

# --- a maximized window ------------------------------------------------------------
fill "$work/p200" 200
for scale in 1 2; do
  rm -rf "$work/cache"
  cold=$(QT_SCALE_FACTOR=$scale grid "$work/p200" "$work/cache" 1600x1000)
  warm=$(QT_SCALE_FACTOR=$scale grid "$work/p200" "$work/cache" 1600x1000)
  echo "window 1600 wide, pixel ratio $scale, cold: $cold"
  echo "window 1600 wide, pixel ratio $scale, warm: $warm"
  echo "summary: 1600-pixel window x$scale, 200 photos: cold $(field all_ms "$cold") ms," \
    "warm $(field all_ms "$warm") ms (ratio $(ratio "$(field all_ms "$warm")" "$(field all_ms "$cold")"), goal <= 0.50)," \
    "opened warm $(field photos_opened "$warm") (goal 0), store $(field store_kib_per_photo "$warm") KiB a photo" \
    "for cells of $(field cell "$warm") pixels"
done
rm -rf "$work/p200" "$work/cache"

# --- a share mounted again -----------------------------------------------------------
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

remount_case() {  # label up-command other-up-command down-command folder
  # Cold, then three warm visits on the same mount and three after a remount each (the second
  # command brings the disk back under another device, the first under the first again): medians.
  local label=$1 up1=$2 up2=$3 down=$4 dir=$5 cold line warm=() again=() opened_warm=0 opened_again=0 i
  rm -rf "$work/cache"
  cold=$(grid "$dir" "$work/cache")
  echo "$label cold: $cold"
  for i in 1 2 3; do
    line=$(grid "$dir" "$work/cache")
    echo "$label warm, same mount: $line"
    warm+=("$(field all_ms "$line")")
    opened_warm=$((opened_warm + $(field photos_opened "$line")))
  done
  for i in 1 2 3; do
    eval "$down"
    if [ $((i % 2)) -eq 1 ]; then eval "$up2"; else eval "$up1"; fi
    line=$(grid "$dir" "$work/cache")
    echo "$label warm, mounted again (device $(stat -c %d "$dir")): $line"
    again+=("$(field all_ms "$line")")
    opened_again=$((opened_again + $(field photos_opened "$line")))
  done
  local w a
  w=$(printf '%s\n' "${warm[@]}" | median)
  a=$(printf '%s\n' "${again[@]}" | median)
  echo "summary: $label, 300 photos: cold $(field all_ms "$cold") ms, warm $w ms, after a remount $a ms" \
    "(medians of 3; ratio to same-mount warm $(ratio "$a" "$w"), goal <= 2.00), photos opened" \
    "$opened_warm / $opened_again (goal 0)"
}

fill "$work/p300" 300
if why=$("$share" check); then
  mounts+=("$work/share")
  "$share" mount "$work/p300" "$work/share"
  up="\"$share\" mount \"$work/p300\" \"$work/share\""
  remount_case "sshfs share" "$up" "$up" "\"$share\" umount \"$work/share\"" "$work/share"
else
  echo "sshfs share: skipped ($why)"
fi

# --- a disk under another device number ----------------------------------------------
if [ "$(id -u)" -eq 0 ] && command -v mkfs.ext4 >/dev/null && [ -e /dev/loop-control ]; then
  truncate -s 1G "$work/disk.img"
  mkfs.ext4 -q -F "$work/disk.img"
  mkdir -p "$work/disk"
  a=$(losetup -f --show "$work/disk.img"); loops+=("$a")
  mount "$a" "$work/disk"; mounts+=("$work/disk")
  cp -a "$work/p300" "$work/disk/photos"
  # The same disk comes back through a second loop device: another device number.
  b=$(losetup -f --show "$work/disk.img"); loops+=("$b")
  remount_case "ext4 disk through another device" "mount \"$a\" \"$work/disk\"" "mount \"$b\" \"$work/disk\"" \
    "umount \"$work/disk\"" "$work/disk/photos"
else
  echo "ext4 disk through another device: skipped (needs root and loop devices)"
fi

# --- a card whose change time is not one -------------------------------------------------
if why=$("$share" check) && command -v exiftool >/dev/null; then
  mounts+=("$work/card")
  "$share" card "$work/card.img" "$work/card" 256
  mkdir -p "$work/card/DCIM"
  for ((i = 0; i < 20; i++)); do cp "${photos[i % ${#photos[@]}]}" "$work/card/DCIM/IMG_$(printf %04d "$i").JPG"; done
  victim="$work/card/DCIM/IMG_0003.JPG"
  exiftool -q -n -P -overwrite_original_in_place -Orientation=1 "$victim"
  rm -rf "$work/cache"
  grid "$work/card/DCIM" "$work/cache" >/dev/null
  warm=$(grid "$work/card/DCIM" "$work/cache")
  size=$(stat -c %s "$victim"); mtime=$(stat -c %y "$victim"); sum=$(md5sum <"$victim")
  # Another program turns the photo by its Orientation tag in place and keeps its time.
  exiftool -q -n -P -overwrite_original_in_place -Orientation=6 "$victim"
  touch -d "$mtime" "$victim"
  same="size $([ "$(stat -c %s "$victim")" = "$size" ] && echo same || echo differs),"
  same+=" time $([ "$(stat -c %y "$victim")" = "$mtime" ] && echo same || echo differs),"
  same+=" bytes $([ "$(md5sum <"$victim")" = "$sum" ] && echo same || echo changed)"
  after=$(grid "$work/card/DCIM" "$work/cache")
  echo "exFAT card warm: $warm"
  echo "exFAT card after one photo changed in place ($same): $after"
  echo "summary: exFAT card, 20 photos, one changed in place with the same size and time: photos opened" \
    "$(field distinct_photos_opened "$after") (goal 1: the changed one made again, never shown stale;" \
    "0 before the change: $(field distinct_photos_opened "$warm"))"
else
  echo "exFAT card: skipped (${why:-exiftool not installed})"
fi
