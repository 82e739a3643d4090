#!/usr/bin/env bash
# The DC-only decoder of baseline photos against libjpeg-turbo's own decode at
# 1/8 (TurboJPEG) on the same real camera photos, in memory, one thread, in the
# same run. Prints the time of each and "ratio library/dc-only".
# Usage: bench/baseline_eighth.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
data="${ORVEX_TESTDATA:-$here/../../shared/testdata}/cameras"
[ -d "$data" ] || { echo "real photos not present ($data): skipped"; exit 0; }
tool="$build/bench/bench_baseline_eighth"
[ -x "$tool" ] || { echo "missing $tool (build the target bench_baseline_eighth)" >&2; exit 1; }
"$tool" --rounds "${ROUNDS:-5}" "$data"
