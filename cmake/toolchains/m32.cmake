# 32-bit x86 Linux with the host compiler: g++ -m32 (Debian's g++-12-multilib,
# plus linux-libc-dev:i386 for the kernel headers).
#   cmake -S . -B build-m32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/m32.cmake
# The binaries run on the x86-64 host as they are. The installed GoogleTest is
# 64-bit, so the tests build their own from its sources.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)

set(ZUNDLE2_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH
    "GoogleTest sources to build for the target")
