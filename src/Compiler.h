// Compiler.h - the few compiler hints the hot path uses, in one place.
// Each one is kept only while a profile shows that it pays.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define ZUN_FORCE_INLINE inline __attribute__((always_inline))
#define ZUN_NOINLINE __attribute__((noinline))
#if defined(__x86_64__) || defined(__i386__)
// GCC deletes loops whose only statements are __builtin_prefetch calls, so the
// prefetches of a whole context set would vanish; an asm statement stays.
#define ZUN_PREFETCH(p) __asm__ volatile("prefetcht0 %0" : : "m"(*(const char*)(p)))
#else
#define ZUN_PREFETCH(p) __builtin_prefetch(p)
#endif
// ZUN_AVX2 compiles a function for AVX2; its callers keep a baseline version
// beside it and choose one at run time (useAvx2, in Cpu.h). Only for
// integer code, whose results cannot differ between the two.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(ZUN_NO_AVX2)
#define ZUN_HAVE_AVX2_PATH 1
#define ZUN_AVX2 __attribute__((target("avx2")))
#endif
#else
#define ZUN_FORCE_INLINE inline
#define ZUN_NOINLINE
#define ZUN_PREFETCH(p) ((void)(p))
#endif
