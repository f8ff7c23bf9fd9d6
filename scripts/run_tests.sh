#!/usr/bin/env bash
# Configures, builds and runs the test suite for one build variant.
#   scripts/run_tests.sh [regular]   Release build, every test
#   scripts/run_tests.sh asan        AddressSanitizer + UndefinedBehaviorSanitizer,
#                                    every test but the golden files
#   scripts/run_tests.sh tsan        ThreadSanitizer, the unit and command-line
#                                    tests
#   scripts/run_tests.sh fuzz        clang + libFuzzer: each fuzz target for
#                                    FUZZ_SECONDS (default 60); fails on any finding
#   scripts/run_tests.sh baseline    Release build run with the baseline (non-AVX2)
#                                    paths forced (ZUNDLE2_CPU=baseline), every test
#   scripts/run_tests.sh debug       optimised build with the assertions compiled in,
#                                    every test but the golden files
# BUILD_DIR overrides the variant's build folder; JOBS the build and test
# jobs (default: nproc).
set -euo pipefail
variant=${1:-regular}
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
ctest_args=()
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# What the build and the tests need beyond the shell: on Debian, as root, the
# missing packages are installed; elsewhere the run stops with the line to run.
have_gtest() {
  [ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ]
}
missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
command -v pkg-config >/dev/null || missing+=(pkg-config)
have_gtest || missing+=(libgtest-dev)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "installing ${missing[*]} with apt-get"
    scripts/apt-get.sh update -qq
    scripts/apt-get.sh install -y -qq "${missing[@]}"
  else
    echo "the tests need ${missing[*]}: apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

case "$variant" in
  regular)
    dir=${BUILD_DIR:-build}
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release
    ;;
  baseline)
    # The build honours ZUNDLE2_CPU (src/Cpu.h); on a processor without AVX2
    # this is the regular leg again.
    dir=${BUILD_DIR:-build-baseline}
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-DZUNDLE2_CPU_OVERRIDE
    export ZUNDLE2_CPU=baseline
    ;;
  debug)
    # RelWithDebInfo without -DNDEBUG: every assert runs, at nearly the
    # speed of a release build.
    dir=${BUILD_DIR:-build-debug}
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g"
    ctest_args=(-LE golden)
    ;;
  asan)
    # The golden files take minutes even without the sanitizers: they stay
    # with the regular build.
    dir=${BUILD_DIR:-build-asan}
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize"
    ctest_args=(-LE golden)
    ;;
  tsan)
    # The unit and command-line tests, all but two groups (below): threads
    # start wherever a run is long enough (the default is several), so no
    # name picks them out. A report fails the test (the CLI tests see it on
    # the binary's standard error).
    dir=${BUILD_DIR:-build-tsan}
    tsan="-fsanitize=thread -fno-omit-frame-pointer"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS="$tsan" -DCMAKE_EXE_LINKER_FLAGS="$tsan"
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}
    # Left out: the progress line's tests, which check the text a person
    # sees on a terminal and code 4 MiB each, a third of the leg's time under
    # ThreadSanitizer. The line is drawn on the coding thread, and the
    # threads of those runs are the ones that the library's progress and
    # thread tests start here too.
    ctest_args=(-L 'unit|cli' -E '^(ProgressOnTerminal|Cases/ProgressRedirect)\.')
    ;;
  fuzz)
    dir=${BUILD_DIR:-build-fuzz}
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DZUNDLE2_FUZZ=ON -DZUNDLE2_TESTS=OFF \
      -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize"
    cmake --build "$dir" -j "$jobs"
    # New inputs go to a scratch corpus; the seeds in fuzz/corpus stay as
    # they are. Every input runs the whole model, so executions are few.
    # The targets run at once, one core each (the push decoder's stream
    # thread beside it, for a third of the time). Round trips of more than
    # 4 KiB reach the dense tables; a compressed input of any size can name a
    # length that does.
    fuzz_one() {
      local target=$1 max_len=$2 seconds=${3:-${FUZZ_SECONDS:-60}} work=$dir/corpus-$1 status=0 runs
      rm -rf "$work"
      mkdir -p "$work"
      "$dir/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" \
        -timeout=30 -print_final_stats=1 -artifact_prefix="$dir/$target-" \
        "$work" "fuzz/corpus/$target" >"$dir/fuzz-$target.log" 2>&1 || status=$?
      runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz-$target.log")
      if [ "$status" -ne 0 ]; then
        tail -n 60 "$dir/fuzz-$target.log" >&2
        echo "fuzz $target: finding after ${runs:-?} executions (exit $status)" >&2
        return 1
      fi
      echo "fuzz $target: ${runs:-?} executions in $seconds s, no findings"
    }
    fuzz_one roundtrip 8192 & roundtrip=$!
    fuzz_one decompress 1024 & decompress=$!
    fuzz_one push_decode 1024 $(( (${FUZZ_SECONDS:-60} + 2) / 3 )) & push_decode=$!
    failed=0
    wait "$roundtrip" || failed=1
    wait "$decompress" || failed=1
    wait "$push_decode" || failed=1
    exit "$failed"
    ;;
  *)
    echo "unknown variant: $variant" >&2
    exit 2
    ;;
esac

cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error "${ctest_args[@]}"
