#!/usr/bin/env bash
# Builds zundle2 for three hosts unlike the usual 64-bit little-endian Linux one
# and checks that each writes and reads exactly the reference files:
#   m32    32-bit x86 Linux (g++ -m32): the whole test suite
#   s390x  64-bit big-endian Linux, cross-compiled and run under qemu-user:
#          the unit tests and the reference files of a few corpus files
#   mingw  32-bit Windows console program (mingw-w64, static): a clean build,
#          then under Wine the unit tests and every reference file but
#          corpus-x4; without Wine, the build alone
# On every target the tests include the program itself, run through the
# emulator: the worked files to their bytes, and two corpus files to their
# reference files and back (the Program.* tests).
#
#   scripts/portability.sh [m32] [s390x] [mingw]    (default: all three)
#   PORTABILITY_FULL=1 scripts/portability.sh ...    every reference file on
#                                                    every target (s390x: ~10 min)
#
# Installs what it needs with apt-get (Debian 12), prints one line per target
# and exits 1 if any target failed. Build folders: build-m32, build-s390x,
# build-mingw; each keeps its log in portability.log.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
data=${ZUNDLE2_DATA_DIR:-$root/tests/data}
data=$(cd "$data" && pwd) || { echo "no test data at $data" >&2; exit 2; }
jobs=${JOBS:-$(nproc)}
full=${PORTABILITY_FULL:-0}

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(m32 s390x mingw)
for t in "${targets[@]}"; do
  case "$t" in m32|s390x|mingw) ;; *) echo "unknown target: $t" >&2; exit 2 ;; esac
done

# The reference files that the s390x leg checks through ctest: small files of
# every kind in the corpus (text, markup, binary records, JPEG, PDF). Under
# qemu the coder runs about 10 times slower than natively, so the large ones
# (lcet10, plrabn12, html_x_4, urls.10K, strace.elf, corpus-x4) are left to
# PORTABILITY_FULL=1.
s390x_files="alice29.txt asyoulik.txt fireworks.jpeg geo.protodata html kppkn.gtb paper-100k.pdf"
# ... as the golden tests name them: every other character becomes '_'.
s390x_golden=$(for f in $s390x_files; do echo "$f" | sed 's/[^A-Za-z0-9]/_/g'; done | paste -sd'|')

# ---------------------------------------------------------------- packages

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

apt_updated=0
apt_install() {  # apt_install [apt-get options] packages...
  if [ "$apt_updated" = 0 ]; then
    scripts/apt-get.sh update -qq >/dev/null 2>&1 || true
    apt_updated=1
  fi
  scripts/apt-get.sh install -y -qq "$@" >/dev/null 2>&1
}

need_i386() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    apt_updated=0
  fi
}

wine_ok=0
install_packages() {
  local need=()
  command -v cmake >/dev/null || need+=(cmake)
  command -v g++ >/dev/null || need+=(g++)
  installed googletest || need+=(googletest)  # the sources in /usr/src/googletest
  if [ ${#need[@]} -gt 0 ]; then apt_install "${need[@]}" || return 1; fi
  need=()
  for t in "${targets[@]}"; do
    case "$t" in
      m32)
        # The versioned multilib package: the unversioned g++-multilib conflicts
        # with every cross compiler, the s390x one included. linux-libc-dev:i386
        # supplies the asm/ headers for -m32.
        need_i386
        local v
        v=$(g++ -dumpversion | cut -d. -f1)
        installed "g++-$v-multilib" || need+=("g++-$v-multilib")
        installed linux-libc-dev:i386 || need+=(linux-libc-dev:i386)
        ;;
      s390x)
        installed g++-s390x-linux-gnu || need+=(g++-s390x-linux-gnu)
        installed qemu-user || need+=(qemu-user)
        ;;
      mingw)
        installed g++-mingw-w64-i686-posix || need+=(g++-mingw-w64-i686-posix)
        ;;
    esac
  done
  if [ ${#need[@]} -gt 0 ]; then apt_install "${need[@]}" || return 1; fi
  if [[ " ${targets[*]} " == *" mingw "* ]]; then
    # Wine is optional: without it the Windows leg only builds.
    if ! installed wine32:i386 || ! installed wine; then
      need_i386
      apt_install --no-install-recommends wine wine32:i386 || true
    fi
    installed wine32:i386 && command -v wine >/dev/null && wine_ok=1
  fi
  return 0
}

# ---------------------------------------------------------------- helpers

log=/dev/null

# configure_and_build DIR TOOLCHAIN: a clean Release build, the program first
# and then everything else (the tests); sets `warnings` to the number of
# compiler warnings in the project's own files and `failure` to what failed.
warnings=0
failure=
configure_and_build() {
  local dir=$1 toolchain=$2
  : >"$log"
  failure="configure"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$toolchain" \
    -DZUNDLE2_DATA_DIR="$data" >>"$log" 2>&1 || return 1
  local rc=0
  failure="build of zundle2"
  cmake --build "$dir" -j "$jobs" --clean-first --target zundle2 >"$dir/build.log" 2>&1 || rc=1
  if [ "$rc" = 0 ]; then
    failure="build of the tests"
    cmake --build "$dir" -j "$jobs" >>"$dir/build.log" 2>&1 || rc=1
  fi
  cat "$dir/build.log" >>"$log"
  warnings=$(grep -E "^$root/.*warning:" "$dir/build.log" | sort -u | wc -l)
  if [ "$rc" != 0 ]; then
    local first
    first=$(grep -m1 -E "^$root/.*error:" "$dir/build.log" | sed "s|^$root/||")
    [ -z "$first" ] || failure="$failure: $first"
    return 1
  fi
  failure=
}

# elf_kind FILE: "<class> <data>" of an ELF header (1 1 = 32-bit little-endian,
# 2 2 = 64-bit big-endian).
elf_kind() { od -An -tu1 -j4 -N2 "$1" | awk '{print $1, $2}'; }

# run_ctest DIR ARGS...: runs ctest, appends its output to the log and adds
# its counts to `passed` and `total` (reset by each target); fails unless
# every test passed and some ran.
passed=0
total=0
failed_names=
run_ctest() {
  local dir=$1
  shift
  local out rc line n failed
  out=$(ctest --test-dir "$dir" --output-on-failure "$@" 2>&1)
  rc=$?
  echo "$out" >>"$log"
  line=$(echo "$out" | grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' | tail -1)
  [ -n "$line" ] || return 1
  n=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
  failed=$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/')
  passed=$((passed + n - failed))
  total=$((total + n))
  # The names of the failed tests, for the target's line.
  failed_names+=$(echo "$out" | sed -n '/The following tests FAILED:/,$p' |
    sed -nE 's/^[[:space:]]+[0-9]+ - ([^ ]+).*/ \1/p')
  [ "$rc" = 0 ] && [ "$n" -gt 0 ]
}

# ---------------------------------------------------------------- targets

result=
leg_m32() {
  local dir=build-m32
  log=$dir/portability.log
  mkdir -p "$dir"
  configure_and_build "$dir" m32.cmake || { result="FAIL ($failure; see $log)"; return 1; }
  [ "$(elf_kind "$dir/zundle2")" = "1 1" ] || { result="FAIL (zundle2 is not a 32-bit x86 binary)"; return 1; }
  [ "$warnings" = 0 ] || { result="FAIL ($warnings compiler warnings, see $log)"; return 1; }
  run_ctest "$dir" -j "$jobs" || { result="FAIL (ctest $passed/$total, failed:${failed_names:- none}; see $log)"; return 1; }
  result="PASS (ctest $passed/$total: the whole suite)"
}

leg_s390x() {
  local dir=build-s390x
  log=$dir/portability.log
  mkdir -p "$dir"
  configure_and_build "$dir" s390x.cmake || { result="FAIL ($failure; see $log)"; return 1; }
  [ "$(elf_kind "$dir/zundle2")" = "2 2" ] || { result="FAIL (zundle2 is not a 64-bit big-endian binary)"; return 1; }
  [ "$warnings" = 0 ] || { result="FAIL ($warnings compiler warnings, see $log)"; return 1; }
  local what ok=1
  run_ctest "$dir" -j "$jobs" -L unit || ok=0
  if [ "$full" = 1 ]; then
    run_ctest "$dir" -j "$jobs" -L golden || ok=0
    what="unit + every golden"
  else
    # ctest names a parameterised test "Suite.Test/param  # GetParam() = ...".
    run_ctest "$dir" -j "$jobs" -L golden -R "Golden\.CorpusIsPresent\$|/($s390x_golden)( |\$)" || ok=0
    what="unit + goldens of $s390x_files"
  fi
  [ "$ok" = 1 ] || { result="FAIL (ctest $passed/$total, failed:${failed_names:- none}; see $log)"; return 1; }
  result="PASS (ctest $passed/$total under qemu: $what)"
}

leg_mingw() {
  local dir=build-mingw
  log=$dir/portability.log
  mkdir -p "$dir"
  if [ "$wine_ok" = 1 ]; then
    # A prefix of the build's own, and a server that stays up for the whole
    # leg with its background processes: started here, outside of make and
    # ctest, whose output pipes they would otherwise hold open (every test
    # would wait for them to time out, about 2.5 s).
    export WINEPREFIX=$root/$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
    unset DISPLAY
    wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    wineserver -p </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1
  fi
  configure_and_build "$dir" mingw32.cmake
  local exe=$dir/zundle2.exe
  if [ -n "$failure" ] && [ "$failure" = "${failure#build of the tests}" ]; then
    result="FAIL ($failure; see $log)"
  elif [ "$(head -c2 "$exe")" != MZ ]; then
    result="FAIL (zundle2.exe is not a Windows program)"
  elif i686-w64-mingw32-objdump -p "$exe" | grep -iE 'DLL Name: (lib|.*mingw)' >>"$log"; then
    result="FAIL (zundle2.exe needs MinGW DLLs, see $log)"
  elif [ "$warnings" != 0 ]; then
    result="FAIL ($warnings compiler warnings, see $log)"
  elif [ -n "$failure" ]; then
    result="FAIL (static zundle2.exe built clean, but $failure; see $log)"
  elif [ "$wine_ok" != 1 ]; then
    result="PASS (static zundle2.exe built clean; Wine not installable, tests not run)"
  else
    # One test at a time: the Windows C library's tmpfile, which the tests and
    # the program use, picks names that collide between processes running at
    # once. A failed test runs once more: on a loaded machine a test process
    # under Wine has crashed as it ended, after its test had passed (seen
    # once, in a run beside the other legs; it passed in every rerun).
    local ok=1 what
    if [ "$full" = 1 ]; then
      run_ctest "$dir" -j 1 --repeat until-pass:2 -L 'unit|golden' || ok=0
      what="unit + every golden"
    else
      run_ctest "$dir" -j 1 --repeat until-pass:2 -L 'unit|golden' -E corpus_x4 || ok=0
      what="unit + every golden but corpus-x4"
    fi
    if [ "$ok" != 1 ]; then
      result="FAIL (ctest under Wine $passed/$total, failed:${failed_names:- none}; see $log)"
    else
      result="PASS (static zundle2.exe built clean; ctest $passed/$total under Wine: $what)"
    fi
  fi
  if [ "$wine_ok" = 1 ]; then wineserver -k >/dev/null 2>&1 || true; fi
  [[ "$result" == PASS* ]]
}

# ---------------------------------------------------------------- main

begin=$SECONDS
start=$SECONDS
if ! install_packages; then
  echo "portability: FAIL (apt-get could not install the toolchains)"
  exit 1
fi
echo "portability: packages ready in $((SECONDS - start)) s"

# The targets run side by side: the m32 leg spends most of its time in the
# two corpus-x4 tests, one core each, while the others have the rest.
results=$(mktemp -d /tmp/zundle2-portability.XXXXXX)
pids=()
for t in "${targets[@]}"; do
  (
    start=$SECONDS
    "leg_$t"
    rc=$?
    echo "$t: $result [$((SECONDS - start)) s]" >"$results/$t"
    exit $rc
  ) &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

echo "---- portability"
for t in "${targets[@]}"; do
  if [ -s "$results/$t" ]; then cat "$results/$t"; else echo "$t: FAIL (no result)"; fi
done
# The end of a failed target's log, so that a CI run shows why it failed.
for t in "${targets[@]}"; do
  grep -q "^$t: PASS" "$results/$t" 2>/dev/null && continue
  echo "---- the end of build-$t/portability.log"
  tail -n 60 "build-$t/portability.log" 2>/dev/null
done
rm -rf "$results"
echo "portability: $((SECONDS - begin)) s in all"
exit $status
