#!/usr/bin/env bash
# Configures, builds and runs the test suite for one build variant.
#   scripts/run_tests.sh [regular]   Release build, every test
set -euo pipefail
variant=${1:-regular}
cd "$(dirname "$0")/.."
jobs=$(nproc)

case "$variant" in
  regular)
    dir=build
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release
    ;;
  *)
    echo "unknown variant: $variant" >&2
    exit 2
    ;;
esac

cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" -j "$jobs" --output-on-failure
