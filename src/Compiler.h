// Compiler.h - the few compiler hints the hot path uses, in one place.
// Each one is kept only while a profile shows that it pays.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define ZUN_FORCE_INLINE inline __attribute__((always_inline))
#define ZUN_LIKELY(x) __builtin_expect(!!(x), 1)
#define ZUN_UNLIKELY(x) __builtin_expect(!!(x), 0)
#if defined(__x86_64__) || defined(__i386__)
// GCC deletes loops whose only statements are __builtin_prefetch calls, so the
// prefetches of a whole context set would vanish; an asm statement stays.
#define ZUN_PREFETCH(p) __asm__ volatile("prefetcht0 %0" : : "m"(*(const char*)(p)))
#else
#define ZUN_PREFETCH(p) __builtin_prefetch(p)
#endif
// Builds a function twice, for AVX2 and for the baseline, and picks one when
// the program loads. Only for integer code, whose results cannot differ.
#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(ZUN_NO_TARGET_CLONES)
#define ZUN_TARGET_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZUN_TARGET_CLONES
#endif
#else
#define ZUN_TARGET_CLONES
#define ZUN_FORCE_INLINE inline
#define ZUN_LIKELY(x) (x)
#define ZUN_UNLIKELY(x) (x)
#define ZUN_PREFETCH(p) ((void)(p))
#endif
