#!/bin/sh
# Installs the built tree into a scratch prefix and builds a small program
# against it twice, through the CMake package and through pkg-config; each
# build must compress a buffer and restore it.
#   run.sh BUILD_DIR WORK_DIR [CONFIG]
# CMAKE (default cmake), CXX (default c++), CXXFLAGS, LDFLAGS and TOOLCHAIN (a
# CMake toolchain file) come from the environment, so the consumer is built
# like the library it links.
set -eu
build=$1
work=$2
config=${3:-Release}
here=$(cd "$(dirname "$0")" && pwd)
cmake=${CMAKE:-cmake}
cxx=${CXX:-c++}
prefix=$work/prefix

fail() { echo "install test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --config "$config" --prefix "$prefix" >"$work/install.log" \
  || { cat "$work/install.log" >&2; fail "cmake --install failed"; }

# The tree a user gets. libdir may be lib or lib64, so it is found, not assumed.
libdir=$(dirname "$(find "$prefix" -name libzundle2.a | head -n 1)")
[ -f "$libdir/libzundle2.a" ] || fail "no libzundle2.a"
for f in bin/zundle2 include/zundle2/zundle2.h share/man/man1/zundle2.1; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
[ -x "$prefix/bin/zundle2" ] || fail "bin/zundle2 is not executable"
[ -f "$libdir/pkgconfig/zundle2.pc" ] || fail "missing pkgconfig/zundle2.pc"
[ -f "$libdir/cmake/zundle2/zundle2Config.cmake" ] || fail "missing zundle2Config.cmake"
# Only the public header is installed: consumers never see src/.
extra=$(find "$prefix/include" -type f ! -path "$prefix/include/zundle2/*")
[ -z "$extra" ] || fail "unexpected headers installed: $extra"

# 1. CMake package.
"$cmake" -S "$here/consumer" -B "$work/cmake-build" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE="$config" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" \
  -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS:-}" ${TOOLCHAIN:+-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN"} \
  >"$work/cmake-configure.log" 2>&1 \
  || { cat "$work/cmake-configure.log" >&2; fail "consumer configure failed"; }
grep -q "zundle2 package: $prefix/" "$work/cmake-configure.log" \
  || { cat "$work/cmake-configure.log" >&2; fail "find_package did not pick the scratch prefix"; }
"$cmake" --build "$work/cmake-build" >"$work/cmake-build.log" 2>&1 \
  || { cat "$work/cmake-build.log" >&2; fail "consumer build (CMake) failed"; }
"$work/cmake-build/consumer" || fail "consumer (CMake) failed"

# 2. pkg-config.
command -v pkg-config >/dev/null || fail "pkg-config not found"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cflags=$(pkg-config --cflags zundle2)
libs=$(pkg-config --libs zundle2)
# shellcheck disable=SC2086 # the flags are word lists
"$cxx" -std=c++17 -Wall -Wextra -Werror ${CXXFLAGS:-} $cflags "$here/consumer.cpp" \
  -o "$work/consumer-pc" ${LDFLAGS:-} $libs \
  || fail "consumer build (pkg-config) failed"
"$work/consumer-pc" || fail "consumer (pkg-config) failed"

echo "install test: CMake package and pkg-config consumers passed"
