// Cpu.cpp - the processor check behind useAvx2.
#include "Cpu.h"

#include "Compiler.h"

#if defined(ZUNDLE2_CPU_OVERRIDE)
#include <cstdlib>
#include <cstring>
#endif

namespace zundle2 {

namespace {
bool detect() {
#if defined(ZUN_HAVE_AVX2_PATH)
    // Needed before __builtin_cpu_supports when the first call comes before
    // the runtime's own initialisation (from a static initialiser).
    __builtin_cpu_init();
    bool avx2 = __builtin_cpu_supports("avx2");
#else
    bool avx2 = false;
#endif
#if defined(ZUNDLE2_CPU_OVERRIDE)
    const char* forced = std::getenv("ZUNDLE2_CPU");
    if (forced && std::strcmp(forced, "baseline") == 0) avx2 = false;
#endif
    return avx2;
}
}  // namespace

bool useAvx2() {
    static const bool avx2 = detect();
    return avx2;
}

}  // namespace zundle2
