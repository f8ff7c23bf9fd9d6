#!/bin/sh
# Installs the built tree into a scratch prefix, and the other kind of library
# (shared or static, built here from the same sources with the same compiler
# and flags) into a second one. Against each it builds three programs: a C++
# consumer through the CMake package, the same through pkg-config, and a C99
# consumer through pkg-config with the C compiler alone. Each must compress a
# buffer and restore it; the C one must also reproduce a reference file. The
# version must be the same in the library, zundle2.pc, the CMake package and
# the man page.
#   run.sh BUILD_DIR WORK_DIR [CONFIG]
# From the environment: CMAKE (default cmake), CXX (default c++), CXXFLAGS,
# CC (the C compiler; none: the C consumer is skipped), CFLAGS, LDFLAGS,
# SHARED_LDFLAGS, TOOLCHAIN (a CMake toolchain file), SHARED (1 when BUILD_DIR
# built the shared library), SOURCE_DIR and DATA_DIR (the corpus and the
# reference files), so the consumers are built like the library they link.
set -eu
build=$1
work=$2
config=${3:-Release}
here=$(cd "$(dirname "$0")" && pwd)
source=${SOURCE_DIR:-$here/../..}
data=${DATA_DIR:-$source/tests/data}
cmake=${CMAKE:-cmake}
cxx=${CXX:-c++}
cc=${CC:-}
sample=html

fail() { echo "install test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"

# The other kind of library. No tests: only what is installed is built.
case "${SHARED:-0}" in
  1|ON|on|TRUE|true) this=shared other=static other_flag=OFF ;;
  *) this=static other=shared other_flag=ON ;;
esac
"$cmake" -S "$source" -B "$work/$other-build" -DBUILD_SHARED_LIBS=$other_flag \
  -DZUNDLE2_TESTS=OFF -DCMAKE_BUILD_TYPE="$config" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS:-}" \
  -DCMAKE_SHARED_LINKER_FLAGS="${SHARED_LDFLAGS:-}" \
  ${TOOLCHAIN:+-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN"} >"$work/$other-configure.log" 2>&1 \
  || { cat "$work/$other-configure.log" >&2; fail "configure of the $other library failed"; }
"$cmake" --build "$work/$other-build" --config "$config" -j "${INSTALL_TEST_JOBS:-4}" \
  >"$work/$other-build.log" 2>&1 \
  || { tail -n 40 "$work/$other-build.log" >&2; fail "build of the $other library failed"; }

# check KIND BUILD_DIR: installs BUILD_DIR and builds and runs the consumers.
check() {
  kind=$1
  prefix=$work/$kind-prefix
  out=$work/$kind
  mkdir -p "$out"
  "$cmake" --install "$2" --config "$config" --prefix "$prefix" >"$out/install.log" \
    || { cat "$out/install.log" >&2; fail "$kind: cmake --install failed"; }

  # The tree a user gets. libdir may be lib or lib64, so it is found, not assumed.
  pc=$(find "$prefix" -name zundle2.pc | head -n 1)
  [ -n "$pc" ] || fail "$kind: missing pkgconfig/zundle2.pc"
  libdir=$(dirname "$(dirname "$pc")")
  for f in bin/zundle2 include/zundle2/zundle2.h include/zundle2/zundle2_c.h \
           include/zundle2/zundle2_version.h share/man/man1/zundle2.1; do
    [ -f "$prefix/$f" ] || fail "$kind: missing $f"
  done
  [ -x "$prefix/bin/zundle2" ] || fail "$kind: bin/zundle2 is not executable"
  [ -f "$libdir/cmake/zundle2/zundle2Config.cmake" ] || fail "$kind: missing zundle2Config.cmake"
  # Only the public headers are installed: consumers never see src/.
  extra=$(find "$prefix/include" -type f ! -path "$prefix/include/zundle2/*")
  [ -z "$extra" ] || fail "$kind: unexpected headers installed: $extra"

  export PKG_CONFIG_PATH="$libdir/pkgconfig"
  command -v pkg-config >/dev/null || fail "pkg-config not found"
  version=$(pkg-config --modversion zundle2)
  major=${version%%.*}
  grep -q "^\.TH ZUNDLE2 1 \"[^\"]*\" \"zundle2 $version\"" "$prefix/share/man/man1/zundle2.1" \
    || fail "$kind: the man page does not name version $version"

  rpath=
  if [ "$kind" = shared ]; then
    [ ! -e "$libdir/libzundle2.a" ] || fail "shared: libzundle2.a installed too"
    [ -f "$libdir/libzundle2.so.$version" ] && [ -L "$libdir/libzundle2.so" ] \
      || fail "shared: missing libzundle2.so.$version or the libzundle2.so link"
    soname=$(objdump -p "$libdir/libzundle2.so" | sed -n 's/^ *SONAME *//p')
    [ "$soname" = "libzundle2.so.$major" ] || fail "shared: SONAME '$soname', not libzundle2.so.$major"
    # Exported: the C functions, the C++ interface's functions and the type
    # that a progress callback throws; the library's own classes stay hidden
    # (template code of the standard library may be exported beside them).
    nm -DC --defined-only "$libdir/libzundle2.so" | sed 's/^[0-9a-f]* [A-Za-z] //' \
      >"$out/exported.txt"
    grep -q '^zundle2_compress_buffer$' "$out/exported.txt" \
      && grep -q '^zundle2::compress(' "$out/exported.txt" \
      || fail "shared: the public functions are not exported"
    internal=$(grep 'zundle2' "$out/exported.txt" \
      | grep -Ev '^zundle2_[a-z_]+$|^zundle2::(compress|decompress|compressPath|decompressPath|describe|isSeekable|copyToTempFile|ratio)\(|^(typeinfo|typeinfo name) for zundle2::Stop$' \
      || true)
    [ -z "$internal" ] || fail "shared: internal symbols exported: $internal"
    rpath="-Wl,-rpath,$libdir"
  else
    [ -f "$libdir/libzundle2.a" ] || fail "static: no libzundle2.a"
    [ -z "$(find "$prefix" -name 'libzundle2.so*')" ] || fail "static: libzundle2.so installed too"
  fi

  # 1. CMake package, C++.
  "$cmake" -S "$here/consumer" -B "$out/cmake-build" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE="$config" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" \
    -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS:-}" ${TOOLCHAIN:+-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN"} \
    >"$out/cmake-configure.log" 2>&1 \
    || { cat "$out/cmake-configure.log" >&2; fail "$kind: consumer configure failed"; }
  grep -q "zundle2 package: $prefix/" "$out/cmake-configure.log" \
    || { cat "$out/cmake-configure.log" >&2; fail "$kind: find_package did not pick the scratch prefix"; }
  grep -q "zundle2 package version: $version\$" "$out/cmake-configure.log" \
    || { cat "$out/cmake-configure.log" >&2; fail "$kind: the CMake package is not version $version"; }
  "$cmake" --build "$out/cmake-build" >"$out/cmake-build.log" 2>&1 \
    || { cat "$out/cmake-build.log" >&2; fail "$kind: consumer build (CMake) failed"; }
  "$out/cmake-build/consumer" "$version" || fail "$kind: consumer (CMake) failed"

  # 2. pkg-config, C++.
  cflags=$(pkg-config --cflags zundle2)
  libs=$(pkg-config --libs zundle2)
  # shellcheck disable=SC2086 # the flags are word lists
  "$cxx" -std=c++17 -Wall -Wextra -Werror ${CXXFLAGS:-} $cflags "$here/consumer.cpp" \
    -o "$out/consumer-pc" ${LDFLAGS:-} $libs $rpath \
    || fail "$kind: consumer build (pkg-config) failed"
  "$out/consumer-pc" "$version" || fail "$kind: consumer (pkg-config) failed"

  # 3. pkg-config, C99, linked by the C compiler.
  if [ -n "$cc" ]; then
    # shellcheck disable=SC2086
    "$cc" -std=c99 -pedantic -Wall -Wextra -Werror ${CFLAGS:-} $cflags "$here/consumer.c" \
      -o "$out/consumer-c" ${LDFLAGS:-} $libs $rpath \
      || fail "$kind: C consumer build (pkg-config) failed"
    "$out/consumer-c" "$version" "$data/corpus/$sample" "$data/golden/$sample.z" \
      || fail "$kind: C consumer failed"
  else
    echo "install test: no C compiler, C consumer skipped"
  fi
  if [ "$kind" = shared ]; then
    for p in "$out/cmake-build/consumer" "$out/consumer-pc" ${cc:+"$out/consumer-c"}; do
      objdump -p "$p" | grep -q "NEEDED *libzundle2.so.$major\$" \
        || fail "shared: $p does not load libzundle2.so.$major"
    done
  fi
  echo "install test: $kind library $version: CMake package and pkg-config consumers passed"
}

check "$this" "$build"
check "$other" "$work/$other-build"
