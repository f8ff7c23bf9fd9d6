#!/usr/bin/env bash
# Speed, ratio and memory of zundle2 on the benchmark corpus, beside the usual
# general-purpose compressors, or the speed of one build of zundle2 against
# another.
#
#   scripts/bench.sh [options]            table for the working tree
#   scripts/bench.sh [options] REV        table for commit REV
#   scripts/bench.sh [options] OLD NEW    speed of NEW relative to OLD
#
# REV, OLD and NEW are anything `git rev-parse` takes; "." stands for the
# working tree as it is, uncommitted changes included. Commits are checked out
# with `git worktree` into the scratch folder and built there (Release); the
# working tree is built in build-bench/.
#
# Every zundle2 run is checked: the round trip must give the input back byte
# for byte, and the compressed file must equal tests/data/golden/NAME.z. Peer
# round trips are checked too. Any mismatch stops the script.
#
# Options:
#   --quick        alice29.txt, geo.protodata and html only, no corpus-x4
#   --files LIST   comma-separated corpus file names (default: every file)
#   --runs N       runs of each measurement (default 1 for a table, 5 for a
#                  comparison); a table reports the fastest run, a comparison
#                  the median, min and max of the per-run ratios
#   --x4, --no-x4  include corpus-x4 or not (default: yes for a table, no for
#                  a comparison, where it costs about 2 minutes per run)
#   --no-peers     zundle2 only
#   --no-install   do not apt-get install missing peers
#   --svg FILE     write the size/speed plot of the corpus total to FILE
#   --cold         pause 3 s before every run, so that each one finds the
#                  state a single run after a pause finds (on a machine that
#                  hands memory free for about 2 s back to its host, the
#                  first touch of each page costs far more then)
#   --threads LIST zundle2's thread counts, comma-separated, as ZUNDLE2_THREADS
#                  takes them (0 = the default, the variable unset). A table
#                  has a zundle2 row for each; a comparison takes one count
#                  for both sides, or two, OLD's and NEW's (so that
#                  `--threads 1,0 . .` compares one thread with the default)
#   --work DIR     scratch folder (default: out/bench; nothing there is kept
#                  in git)
#
# Results also go to WORK/table.tsv (tables) or WORK/compare.tsv; the plot can
# be redrawn from the former with scripts/bench-plot.py.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
data=${ZUNDLE2_DATA_DIR:-$root/tests/data}
command_line="scripts/bench.sh${*:+ $*}"

usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }
die() { echo "bench.sh: $*" >&2; exit 1; }
say() { echo "$*" >&2; }

files_opt=""
runs=""
x4=""
peers=1
install=1
svg=""
cold=0
threads_opt=""
work=$root/out/bench
revs=()
while [ $# -gt 0 ]; do
  case $1 in
    --quick) files_opt=alice29.txt,geo.protodata,html; [ -n "$x4" ] || x4=0 ;;
    --files) files_opt=${2:?--files needs a list}; shift ;;
    --files=*) files_opt=${1#*=} ;;
    --runs) runs=${2:?--runs needs a number}; shift ;;
    --runs=*) runs=${1#*=} ;;
    --x4) x4=1 ;;
    --no-x4) x4=0 ;;
    --no-peers) peers=0 ;;
    --no-install) install=0 ;;
    --svg) svg=${2:?--svg needs a file}; shift ;;
    --svg=*) svg=${1#*=} ;;
    --cold) cold=1 ;;
    --threads) threads_opt=${2:?--threads needs a list}; shift ;;
    --threads=*) threads_opt=${1#*=} ;;
    --work) work=${2:?--work needs a folder}; shift ;;
    --work=*) work=${1#*=} ;;
    -h|--help) usage; exit 0 ;;
    -*) die "unknown option $1 (see --help)" ;;
    *) revs+=("$1") ;;
  esac
  shift
done
[ ${#revs[@]} -le 2 ] || die "at most two revisions (OLD NEW)"
if [ ${#revs[@]} -eq 2 ]; then mode=compare; else mode=table; fi
[ -n "$runs" ] || { [ $mode = compare ] && runs=5 || runs=1; }
[ -n "$x4" ] || { [ $mode = compare ] && x4=0 || x4=1; }
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "--runs wants a positive number"
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (Debian package: time)"
[ -d "$data/corpus" ] || die "no corpus at $data/corpus (set ZUNDLE2_DATA_DIR)"
case $svg in ''|/*) ;; *) svg=$PWD/$svg ;; esac

[ $mode = table ] || [ -z "$svg" ] || die "--svg draws a table's results, not a comparison's"

# Thread counts: "" when not asked for (the variable unset, one zundle2 row).
thread_counts=()
if [ -n "$threads_opt" ]; then
  IFS=, read -r -a thread_counts <<< "$threads_opt"
  for t in "${thread_counts[@]}"; do
    [[ $t =~ ^[0-9]+$ ]] || die "--threads wants numbers (0 = the default), not '$t'"
  done
  [ $mode = table ] || [ ${#thread_counts[@]} -le 2 ] ||
    die "a comparison takes one thread count, or two (OLD's and NEW's)"
fi
# What the default stands for here: up to 4, no more than the processors
# this script may run on.
default_threads=$(nproc)
[ "$default_threads" -le 4 ] || default_threads=4
# Runs take the count from set_threads alone, not from the caller's shell.
unset ZUNDLE2_THREADS
# set_threads N: the count for the zundle2 runs that follow ("" or 0: default).
set_threads() {
  if [ -n "$1" ] && [ "$1" != 0 ]; then export ZUNDLE2_THREADS=$1; else unset ZUNDLE2_THREADS; fi
}
threads_label() {
  if [ -z "$1" ] || [ "$1" = 0 ]; then echo "default threads ($default_threads)"
  elif [ "$1" = 1 ]; then echo "1 thread"
  else echo "$1 threads"; fi
}

mkdir -p "$work/bin" "$work/logs"
work=$(cd "$work" && pwd)
# Per-run scratch files, so that two runs sharing WORK do not collide.
tmp=$(mktemp -d "$work/tmp.XXXXXX")

# The corpus files in C-locale name order, as make-x4.sh concatenates them.
if [ -n "$files_opt" ]; then
  IFS=, read -r -a files <<< "$files_opt"
else
  mapfile -t files < <(cd "$data/corpus" && ls | grep -v '^README.md$')
fi
for f in "${files[@]}"; do
  [ -f "$data/corpus/$f" ] || die "no corpus file $f"
done

# --- building ---------------------------------------------------------------

# shellcheck source=bench-builds.sh
. "$root/scripts/bench-builds.sh"
jobs=$(nproc)
build_flags=()
cleanup() {
  rm -rf "$tmp"
  remove_worktrees
}
trap cleanup EXIT

# resolve REV: sets BIN (a built zundle2) and LABEL (what it is).
resolve() {
  if [ "$1" = . ]; then
    say "building the working tree in build-bench/"
    build_tree "$root" "$root/build-bench" "$work/logs/build-worktree.log"
    BIN=$root/build-bench/zundle2
    LABEL="working tree at $(git -C "$root" describe --always --dirty)"
    return
  fi
  build_commit "$1"
  LABEL="$1 = ${SHA:0:10}"
  [ "$1" != "${SHA:0:${#1}}" ] || LABEL=${SHA:0:10}
}

# --- running ----------------------------------------------------------------

# timed OUT CMD...: runs CMD with standard output to OUT; sets US (wall-clock
# microseconds) and RSS (peak resident set in KiB, from getrusage via time).
timed() {
  local out=$1 t0 t1
  shift
  [ $cold = 0 ] || sleep 3
  t0=$EPOCHREALTIME
  if ! /usr/bin/time -f %M -o "$tmp/rss" "$@" > "$out" 2> "$tmp/stderr"; then
    cat "$tmp/stderr" >&2
    die "failed: $*"
  fi
  t1=$EPOCHREALTIME
  US=$(( 10#${t1/./} - 10#${t0/./} ))
  RSS=$(tail -n 1 "$tmp/rss")
}

# run_codec CODEC c|d IN OUT [ZUNDLE2_BINARY]; CODEC zundle2@N runs zundle2
# with N threads.
run_codec() {
  case $1 in
    zundle2@*) set_threads "${1#zundle2@}"; run_codec zundle2 "$2" "$3" "$4" ${5:+"$5"}; return ;;
  esac
  case $1:$2 in
    zundle2:c) timed /dev/null "${5:-$zbin}" c "$3" "$4" ;;
    zundle2:d) timed /dev/null "${5:-$zbin}" d "$3" "$4" ;;
    xz:c) timed "$4" xz -9e -T1 -c "$3" ;;
    xz:d) timed "$4" xz -d -T1 -c "$3" ;;
    zstd:c) timed "$4" zstd -19 --single-thread -q -c "$3" ;;
    zstd:d) timed "$4" zstd -d -q -c "$3" ;;
    bzip2:c) timed "$4" bzip2 -9 -c "$3" ;;
    bzip2:d) timed "$4" bzip2 -d -c "$3" ;;
    brotli:c) timed "$4" brotli -q 11 -w 24 -c "$3" ;;
    brotli:d) timed "$4" brotli -d -c "$3" ;;
    ppmd:c) rm -f "$4"; timed /dev/null 7zz a -t7z -m0=PPMd:mem=192m:o=8 -mmt=1 -bd -bso0 -bsp0 "$4" "$3" ;;
    ppmd:d) timed "$4" 7zz e -so -bd "$3" ;;
    *) die "unknown codec $1" ;;
  esac
}

# check_exact NAME INPUT DECODED [COMPRESSED]: the round trip and, when a
# compressed file is given, the reference file (skipped when there is none).
check_exact() {
  cmp -s "$2" "$3" || die "$1: the round trip does not give the input back ($3)"
  if [ -n "${4:-}" ] && [ -f "$data/golden/$1.z" ]; then
    cmp "$data/golden/$1.z" "$4" > "$tmp/cmp" 2>&1 ||
      die "$1: compressed file differs from golden/$1.z: $(head -n 1 "$tmp/cmp")"
  fi
}

secs() { printf '%d.%03d' $(($1 / 1000000)) $(($1 % 1000000 / 1000)); }

# The inputs: GROUP NAME PATH, GROUP being file, x4 or tiny.
inputs=()
for f in "${files[@]}"; do inputs+=("file $f $data/corpus/$f"); done
if [ "$x4" = 1 ]; then
  want=$(awk '$2 == "corpus-x4" {print $1}' "$data/golden/SHA256SUMS.inputs")
  if [ ! -f "$work/corpus-x4" ] || [ "$(sha256sum < "$work/corpus-x4" | cut -d' ' -f1)" != "$want" ]; then
    say "building corpus-x4 with golden/make-x4.sh"
    "$data/golden/make-x4.sh" "$work/corpus-x4"
    [ "$(sha256sum < "$work/corpus-x4" | cut -d' ' -f1)" = "$want" ] ||
      die "corpus-x4 does not match golden/SHA256SUMS.inputs"
  fi
  inputs+=("x4 corpus-x4 $work/corpus-x4")
fi

# --- comparison -------------------------------------------------------------

if [ $mode = compare ]; then
  resolve "${revs[0]}"; old_bin=$BIN; old_label=$LABEL
  resolve "${revs[1]}"; new_bin=$BIN; new_label=$LABEL
  old_threads=${thread_counts[0]:-}
  new_threads=${thread_counts[1]:-$old_threads}
  raw=$work/compare.tsv
  printf 'run\tside\tgroup\tname\tbytes\tc_us\td_us\n' > "$raw"
  for ((r = 1; r <= runs; r++)); do
    # Alternate which side goes first, so that a drift in the machine's load
    # does not always fall on the same side.
    if [ $((r % 2)) = 1 ]; then order="old new"; else order="new old"; fi
    for entry in "${inputs[@]}"; do
      read -r group name path <<< "$entry"
      bytes=$(stat -c %s "$path")
      rm -f "$tmp/ref.z"
      for side in $order; do
        if [ $side = old ]; then bin=$old_bin; th=$old_threads; else bin=$new_bin; th=$new_threads; fi
        set_threads "$th"
        run_codec zundle2 c "$path" "$tmp/$side.z" "$bin"; cus=$US
        run_codec zundle2 d "$tmp/$side.z" "$tmp/$side.out" "$bin"; dus=$US
        check_exact "$name" "$path" "$tmp/$side.out" "$tmp/$side.z"
        if [ -f "$tmp/ref.z" ]; then
          cmp -s "$tmp/ref.z" "$tmp/$side.z" || die "$name: OLD and NEW write different files"
        else
          cp "$tmp/$side.z" "$tmp/ref.z"
        fi
        printf '%d\t%s\t%s\t%s\t%d\t%d\t%d\n' "$r" "$side" "$group" "$name" "$bytes" "$cus" "$dus" >> "$raw"
        say "run $r/$runs  $side  $name  c $(secs "$cus") s  d $(secs "$dus") s"
      done
      rm -f "$tmp"/old.* "$tmp"/new.* "$tmp/ref.z"
    done
  done
  echo "## zundle2 speed: NEW relative to OLD"
  echo
  if [ ${#thread_counts[@]} -gt 0 ]; then
    echo "- OLD: $old_label, $(threads_label "$old_threads")"
    echo "- NEW: $new_label, $(threads_label "$new_threads")"
  else
    echo "- OLD: $old_label"
    echo "- NEW: $new_label"
  fi
  echo "- $runs runs, alternating which side goes first; every output checked against golden/ and the round trip"
  [ $cold = 0 ] || echo "- cold: a pause of 3 s before every run"
  echo "- ratio = NEW MB/s / OLD MB/s per run (above 1: NEW is faster); MB/s columns are medians"
  echo "- machine: $(nproc) × $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(date -u +%Y-%m-%d)"
  echo "- command: \`$command_line\`"
  echo
  python3 "$root/scripts/bench-stats.py" compare "$raw"
  exit 0
fi

# --- table ------------------------------------------------------------------

resolve "${revs[0]:-.}"
zbin=$BIN
zlabel=$LABEL

codecs=(zundle2)
if [ ${#thread_counts[@]} -gt 0 ]; then
  codecs=()
  for t in "${thread_counts[@]}"; do codecs+=("zundle2@$t"); done
fi
absent=()
if [ $peers = 1 ]; then
  # codec tool Debian-package
  peer_list="xz xz xz-utils
zstd zstd zstd
bzip2 bzip2 bzip2
brotli brotli brotli
ppmd 7zz 7zip"
  missing=()
  while read -r codec tool pkg; do
    command -v "$tool" > /dev/null || missing+=("$pkg")
  done <<< "$peer_list"
  if [ ${#missing[@]} -gt 0 ] && [ $install = 1 ] && [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null; then
    say "installing ${missing[*]}"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; } \
      > "$work/logs/apt.log" 2>&1 || say "apt-get failed (log: $work/logs/apt.log)"
  fi
  while read -r codec tool pkg; do
    if command -v "$tool" > /dev/null; then codecs+=("$codec"); else absent+=("$tool (Debian package $pkg)"); fi
  done <<< "$peer_list"
fi

# The smallest input: start-up and model construction dominate its time.
head -c 1024 "$data/corpus/alice29.txt" > "$work/1KiB"
inputs+=("tiny 1KiB $work/1KiB")

results=$work/results.tsv
: > "$results"
for entry in "${inputs[@]}"; do
  read -r group name path <<< "$entry"
  bytes=$(stat -c %s "$path")
  for codec in "${codecs[@]}"; do
    z=$tmp/$name.$codec.z
    [ $codec != ppmd ] || z=$tmp/$name.7z
    best_c=0 best_d=0 rss_c=0 rss_d=0
    for ((r = 1; r <= runs; r++)); do
      run_codec "$codec" c "$path" "$z"
      { [ $best_c = 0 ] || [ "$US" -lt $best_c ]; } && best_c=$US
      [ "$RSS" -le $rss_c ] || rss_c=$RSS
      run_codec "$codec" d "$z" "$tmp/$name.out"
      { [ $best_d = 0 ] || [ "$US" -lt $best_d ]; } && best_d=$US
      [ "$RSS" -le $rss_d ] || rss_d=$RSS
      if [[ $codec == zundle2* ]]; then
        check_exact "$name" "$path" "$tmp/$name.out" "$z"
      else
        check_exact "$name" "$path" "$tmp/$name.out"
      fi
    done
    size=$(stat -c %s "$z")
    printf '%s\t%s\t%s\t%d\t%d\t%d\t%d\t%d\t%d\n' "$group" "$name" "$codec" "$bytes" "$size" \
      "$best_c" "$best_d" "$rss_c" "$rss_d" >> "$results"
    say "$name  $codec  $size bytes  c $(secs $best_c) s  d $(secs $best_d) s"
    rm -f "$z" "$tmp/$name.out"
  done
done

cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$root/build-bench/CMakeCache.txt" 2>/dev/null || true)
[ "$zbin" != "$root/build-bench/zundle2" ] &&
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$work/build-$(basename "$zbin" | cut -c9-18)/CMakeCache.txt" 2>/dev/null || true)
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')
table=$work/table.tsv
{
  echo "# machine: $(nproc) × $cpu"
  echo "# compiler: $("$(realpath "${cxx:-$(command -v c++)}")" --version 2>/dev/null | head -n 1)"
  echo "# date: $(date -u +%Y-%m-%d)"
  echo "# zundle2: $zlabel"
  echo "# command: $command_line"
  echo "# runs: $runs"
  printf 'group\tname\tcodec\tbytes\tcompressed\tc_us\td_us\tc_rss_kib\td_rss_kib\n'
  # The corpus total of each codec, then the other inputs, then the files.
  python3 "$root/scripts/bench-stats.py" totals "$results"
} > "$table"

peer_version() {
  case $1 in
    xz) xz --version | head -n 1 ;;
    zstd) zstd --version | sed 's/^\*\*\* //; s/,.*//' ;;
    bzip2) bzip2 --help 2>&1 | sed -n '1s/^bzip2,.*Version \([^,]*\),.*/bzip2 \1/p' ;;
    brotli) brotli --version ;;
    ppmd) 7zz | sed -n 's/ :.*//p' | head -n 1 ;;
  esac
}

echo "## zundle2 and peer compressors"
echo
sed -n 's/^# \(machine\|compiler\|date\|zundle2\): /- \1: /p' "$table"
echo "- command: \`$command_line\`"
versions=""
for codec in "${codecs[@]}"; do
  [[ $codec == zundle2* ]] || versions+="${versions:+, }$(peer_version $codec)"
done
[ -z "$versions" ] || echo "- peers: $versions"
if [ ${#thread_counts[@]} -gt 0 ]; then
  echo "- zundle2 with ZUNDLE2_THREADS as each row says (default: the variable unset, here $default_threads threads)"
else
  echo "- zundle2 with ZUNDLE2_THREADS unset: its default, here $default_threads threads (builds before the variable: 1)"
fi
threads_note="the peers"
[ $cold = 0 ] || echo "- cold: a pause of 3 s before every run, so that each finds the memory a single run after a pause finds"
echo "- one process per file and direction, $threads_note on one thread, inputs in the page cache;" \
  "times are wall clock, the fastest of $runs run(s); MB/s = 10^6 uncompressed bytes per second;" \
  "peak RSS is the process's maximum resident set (getrusage), compress / decompress"
echo "- zundle2's output was checked against golden/ and every round trip with cmp"
[ ${#absent[@]} -eq 0 ] || echo "- absent, so left out: $(printf '%s, ' "${absent[@]}" | sed 's/, $//')"
[ $peers = 0 ] || echo "- zpaq -m4/-m5: omitted by project policy (no context-mixing relative of zundle2 is installed or run)"
echo
python3 "$root/scripts/bench-stats.py" table "$table" "$default_threads"

if [ -n "$svg" ]; then
  python3 "$root/scripts/bench-plot.py" "$table" "$svg"
  say "wrote $svg"
fi
