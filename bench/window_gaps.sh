#!/usr/bin/env bash
# The window on a share that answers slowly: the longest time it goes without a
# repaint while a folder of the share is opened through the path box, a photo
# of it turned and another renamed (bench_window_gaps). The share is a local
# folder over sshfs with every packet held back DELAY_MS each way
# (scripts/fuse-share, scripts/slow-relay); the same steps on the local folder
# itself are the peer, measured in the same run.
# Goal: the longest gap at most 100 ms on the share.
# Usage: bench/window_gaps.sh BUILD_DIR   (DELAY_MS=50, PHOTOS=12 by default;
# skipped where FUSE mounts cannot be made)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
share="$here/../scripts/fuse-share"
delay=${DELAY_MS:-50}
photos=${PHOTOS:-12}
export QT_QPA_PLATFORM=offscreen
if ! why=$("$share" check); then echo "no FUSE mounts here: $why; skipped"; exit 0; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-gaps-XXXXXX")
cleanup() { "$share" umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"

"$build/bench/bench_make_photos" "$work/local" "$photos" 2000 1500 >/dev/null
cp -a "$work/local" "$work/remote"
echo "local folder, $photos photos of 2000x1500:"
"$build/bench/bench_window_gaps" "$work/local"
ORVEX_SHARE_DELAY_MS=$delay "$share" mount "$work/remote" "$work/mnt"
echo "the same over sshfs, every packet held back $delay ms each way:"
"$build/bench/bench_window_gaps" "$work/mnt"
