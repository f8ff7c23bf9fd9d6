// Compiler.h - the few compiler hints the hot path uses, in one place.
// Each one is kept only while a profile shows that it pays.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define ZUN_FORCE_INLINE inline __attribute__((always_inline))
#define ZUN_LIKELY(x) __builtin_expect(!!(x), 1)
#define ZUN_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define ZUN_PREFETCH(p) __builtin_prefetch(p)
#else
#define ZUN_FORCE_INLINE inline
#define ZUN_LIKELY(x) (x)
#define ZUN_UNLIKELY(x) (x)
#define ZUN_PREFETCH(p) ((void)(p))
#endif
