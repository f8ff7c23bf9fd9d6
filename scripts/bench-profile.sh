#!/usr/bin/env bash
# Profiles one compression of a fixed input.
#
#   scripts/bench-profile.sh perf|callgrind [FILE [BYTES]]
#
# The input is the first BYTES bytes of FILE (default: 131072 bytes of
# tests/data/corpus/alice29.txt), so two profiles of two commits see the same
# work. The binary is a Release build with debug information and frame
# pointers, in out/bench/build-profile/ (built from the working tree).
#
#   perf       perf record -e cpu-clock (a software clock: hardware counters
#              are not available on these machines), then a flat report.
#              Data: out/bench/profile/perf.data; explore with
#              perf report -i out/bench/profile/perf.data
#   callgrind  valgrind --tool=callgrind: instruction counts, the same on every
#              run, so a change of a few percent shows. Data:
#              out/bench/profile/callgrind.out; per source line with
#              callgrind_annotate --auto=yes out/bench/profile/callgrind.out
#
# Debian packages: linux-perf, valgrind (installed here when missing and run
# as root).
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
data=${ZUNDLE2_DATA_DIR:-$root/tests/data}
tool=${1:-}
file=${2:-$data/corpus/alice29.txt}
bytes=${3:-131072}
build=$root/out/bench/build-profile
out=$root/out/bench/profile

case $tool in
  perf) need=perf pkg=linux-perf ;;
  callgrind) need=valgrind pkg=valgrind ;;
  *) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2; exit 2 ;;
esac
if ! command -v $need > /dev/null; then
  [ "$(id -u)" = 0 ] || { echo "bench-profile.sh: $need missing (Debian package $pkg)" >&2; exit 1; }
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $pkg > /dev/null
fi
[ -f "$file" ] || { echo "bench-profile.sh: no file $file" >&2; exit 1; }

mkdir -p "$out"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZUNDLE2_TESTS=OFF \
  "-DCMAKE_CXX_FLAGS=-g -fno-omit-frame-pointer" > "$out/build.log"
cmake --build "$build" --target zundle2 -j "$(nproc)" >> "$out/build.log"
head -c "$bytes" "$file" > "$out/input"
echo "input: first $(stat -c %s "$out/input") bytes of $file" >&2

case $tool in
  perf)
    perf record -q -e cpu-clock -F 4000 -g -o "$out/perf.data" -- \
      "$build/zundle2" c "$out/input" "$out/input.z" > /dev/null
    perf report -i "$out/perf.data" --stdio --no-children -g none --percent-limit 0.5 2> /dev/null |
      grep -v -e '^$' -e '^#$' -e '^# To display' -e '^# Total Lost' | tee "$out/perf.txt"
    ;;
  callgrind)
    valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
      "$build/zundle2" c "$out/input" "$out/input.z" > /dev/null 2> "$out/valgrind.log"
    grep -E 'refs' "$out/valgrind.log" >&2
    callgrind_annotate "$out/callgrind.out" 2> /dev/null | sed -n '/PROGRAM TOTALS/,$p' |
      head -n 40 | tee "$out/callgrind.txt"
    ;;
esac
