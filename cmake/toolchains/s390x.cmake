# 64-bit big-endian s390x Linux, cross-compiled with Debian's
# g++-s390x-linux-gnu and run under qemu-user.
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x.cmake
# CTest and the test discovery run every target binary through the emulator.
# A target binary cannot start another one (no binfmt handler), so tests that
# run the built zundle2 as a child process do not apply here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

set(ZUNDLE2_SYSROOT /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${ZUNDLE2_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L ${ZUNDLE2_SYSROOT})

set(ZUNDLE2_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH
    "GoogleTest sources to build for the target")
