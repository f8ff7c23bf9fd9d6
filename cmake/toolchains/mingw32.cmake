# 32-bit Windows console program, cross-compiled with Debian's mingw-w64
# (i686-w64-mingw32-g++) and linked statically, so that the .exe needs no
# MinGW runtime DLLs.
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw32.cmake
# Where Wine is installed, CTest and the test discovery run the .exe files
# under it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
# The posix thread model: GoogleTest needs std::mutex, which the win32 model
# of this GCC lacks. -static links its winpthreads in as well.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(ZUNDLE2_WINE wine)
if(ZUNDLE2_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUNDLE2_WINE})
endif()

set(ZUNDLE2_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH
    "GoogleTest sources to build for the target")
