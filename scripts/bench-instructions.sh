#!/usr/bin/env bash
# Instructions per bit of one build of zundle2, or of one against another,
# counted exactly by callgrind: by step (the byte boundary, bit 4, bit 3, the
# plain bits) and by part of the model (mixer, map, deferred steps, lookups,
# match model, coder, ...), for compression and decompression of the start
# of a few corpus files. The counts are the same on every run, so a change of
# 1% shows, where timed runs on a shared machine need many runs to see 5%.
#
#   scripts/bench-instructions.sh [options]           the working tree
#   scripts/bench-instructions.sh [options] REV       commit REV
#   scripts/bench-instructions.sh [options] OLD NEW   NEW against OLD
#
# REV, OLD and NEW are anything `git rev-parse` takes; "." is the working tree
# with its uncommitted changes. Commits are checked out with `git worktree`
# into the scratch folder and built there (Release with -g, so that callgrind
# can tell which source file each instruction came from); the working tree is
# built in WORK/build-tree. Every run is checked: the round trip must give the
# input back. Runs take one thread (ZUNDLE2_THREADS=1).
#
# Options:
#   --files LIST   comma-separated corpus files (default:
#                  alice29.txt,geo.protodata,strace.elf)
#   --bytes N      the first N bytes of each (default 150000)
#   --work DIR     scratch folder (default: out/bench-instructions)
#
# The profiles stay in WORK/profiles (callgrind_annotate reads them); the
# tables are made by scripts/bench-instructions.py. Needs valgrind.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
data=${ZUNDLE2_DATA_DIR:-$root/tests/data}

usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }
die() { echo "bench-instructions.sh: $*" >&2; exit 1; }
say() { echo "$*" >&2; }

files_opt=alice29.txt,geo.protodata,strace.elf
bytes=150000
work=$root/out/bench-instructions
revs=()
while [ $# -gt 0 ]; do
  case $1 in
    --files) files_opt=${2:?--files needs a list}; shift ;;
    --files=*) files_opt=${1#*=} ;;
    --bytes) bytes=${2:?--bytes needs a number}; shift ;;
    --bytes=*) bytes=${1#*=} ;;
    --work) work=${2:?--work needs a folder}; shift ;;
    --work=*) work=${1#*=} ;;
    -h|--help) usage; exit 0 ;;
    -*) die "unknown option $1 (see --help)" ;;
    *) revs+=("$1") ;;
  esac
  shift
done
[ ${#revs[@]} -le 2 ] || die "at most two revisions (OLD NEW)"
[ ${#revs[@]} -gt 0 ] || revs=(.)
[[ $bytes =~ ^[1-9][0-9]*$ ]] || die "--bytes wants a positive number"
command -v valgrind > /dev/null || die "valgrind is missing (Debian package: valgrind)"
IFS=, read -r -a files <<< "$files_opt"
for f in "${files[@]}"; do
  [ -f "$data/corpus/$f" ] || die "no corpus file $f"
done

mkdir -p "$work/bin" "$work/logs" "$work/profiles" "$work/inputs"
work=$(cd "$work" && pwd)
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

# shellcheck source=bench-builds.sh
. "$root/scripts/bench-builds.sh"
# -g, so that callgrind can tell which source file each instruction came from.
build_flags=(-DCMAKE_CXX_FLAGS=-g)
trap remove_worktrees EXIT

# resolve REV: sets BIN and LABEL (a short name for the table).
resolve() {
  if [ "$1" = . ]; then
    say "building the working tree in $work/build-tree"
    build_tree "$root" "$work/build-tree" "$work/logs/build-tree.log"
    BIN=$work/build-tree/zundle2
    LABEL=tree
    return
  fi
  build_commit "$1"
  LABEL=${SHA:0:7}
}

bins=()
labels=()
for r in "${revs[@]}"; do
  resolve "$r"
  bins+=("$BIN")
  labels+=("$LABEL")
done
[ ${#labels[@]} -lt 2 ] || [ "${labels[0]}" != "${labels[1]}" ] || labels[1]=${labels[1]}'*'

export ZUNDLE2_THREADS=1
# profile BIN OUT CMD ARGS: one callgrind run.
profile() {
  local bin=$1 out=$2
  shift 2
  if ! valgrind --tool=callgrind --callgrind-out-file="$out" "$bin" "$@" > /dev/null 2> "$out.log"; then
    tail -n 20 "$out.log" >&2
    die "failed under callgrind: $bin $*"
  fi
}

for f in "${files[@]}"; do
  input=$work/inputs/$f
  head -c "$bytes" "$data/corpus/$f" > "$input"
  n=$(stat -c %s "$input")
  args=()
  for i in "${!bins[@]}"; do
    bin=${bins[$i]} label=${labels[$i]}
    p=$work/profiles/$f.$i
    profile "$bin" "$p.c.out" c "$input" "$p.z"
    profile "$bin" "$p.d.out" d "$p.z" "$p.out"
    cmp -s "$input" "$p.out" || die "$label: the round trip of $f differs"
    args+=("$label-$n=$p.c.out,$n" "$label-$n=$p.d.out,$n")
  done
  # Columns: OLD and NEW encoding, then OLD and NEW decoding.
  if [ ${#bins[@]} -eq 2 ]; then
    args=("${args[0]/-$n=/ c=}" "${args[1]/-$n=/ d=}" "${args[2]/-$n=/ c=}" "${args[3]/-$n=/ d=}")
  else
    args=("${args[0]/-$n=/ c=}" "${args[1]/-$n=/ d=}")
  fi
  echo
  echo "== $f, first $n bytes; instructions per bit (c: compress, d: decompress)"
  python3 "$root/scripts/bench-instructions.py" "${args[@]}"
done
