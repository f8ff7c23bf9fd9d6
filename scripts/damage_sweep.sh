#!/usr/bin/env bash
# Damaged compressed files, every case: each single-bit flip and single-byte
# change of a small compressed file and of the end of html's, and each bit
# flip of html's whole compressed file, decompressed in process; each must be
# reported or give back the original (tests/damage/DamageSweepTest.cpp).
#
#   scripts/damage_sweep.sh             every case (about 90 000 decompressions
#                                       of html: some 10 minutes on 15 cores)
#   scripts/damage_sweep.sh --stride N  every Nth case of each sweep (N prime
#                                       to 8 and 255, such as 7 or 211, samples
#                                       every change alike)
#
# Builds the Release build in BUILD_DIR (default build/) and runs the sweep
# on JOBS threads (default: the processors). The test suite runs every 1021st
# case (damage_sweep_sample).
set -euo pipefail
cd "$(dirname "$0")/.."
stride=1
case "${1:-}" in
  '') ;;
  --stride) stride=${2:?--stride needs a number} ;;
  *) echo "usage: scripts/damage_sweep.sh [--stride N]" >&2; exit 2 ;;
esac
[[ $stride =~ ^[1-9][0-9]*$ ]] || { echo "damage_sweep: --stride wants a positive number" >&2; exit 2; }
dir=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "$jobs" --target zundle2_damage_sweep
ZUNDLE2_DAMAGE_STRIDE=$stride ZUNDLE2_DAMAGE_THREADS=$jobs "$dir/tests/zundle2_damage_sweep"
