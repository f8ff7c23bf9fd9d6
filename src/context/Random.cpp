// Random.cpp - producing draws, and the byte-hash fill.
#include "context/Random.h"

#include "Compiler.h"

namespace zundle2 {

namespace {
// A run of 24 new draws, each the xor of the draws 55 and 24 before it: it
// reads only draws from before the run, so it is produced in whole vectors.
ZUN_FORCE_INLINE void produceRun(uint32_t* __restrict out, const uint32_t* __restrict lag55,
                                 const uint32_t* __restrict lag24) {
    for (int k = 0; k < 24; ++k) out[k] = lag55[k] ^ lag24[k];
}

// Draws from .. to - 1 of buf.
ZUN_FORCE_INLINE void produce(uint32_t* buf, int from, int to) {
    int p = from;
    for (; p + 24 <= to; p += 24) produceRun(buf + p, buf + p - Random::kLag, buf + p - 24);
    for (; p < to; ++p) buf[p] = buf[p - Random::kLag] ^ buf[p - 24];
}

#if defined(ZUN_HAVE_AVX2_PATH)
const bool g_useAvx2 = __builtin_cpu_supports("avx2");
ZUN_AVX2 void produceAvx2(uint32_t* buf, int from, int to) { produce(buf, from, to); }
#endif
}  // namespace

void Random::refill() {
    const int keep = end - (pos - kLag);
    for (int k = 0; k < keep; ++k) buf[k] = buf[pos - kLag + k];
    dropped += uint64_t(pos - kLag);
    pos = kLag;
#if defined(ZUN_HAVE_AVX2_PATH)
    if (g_useAvx2)
        produceAvx2(buf, keep, kLag + kBlock);
    else
#endif
        produce(buf, keep, kLag + kBlock);
    end = kLag + kBlock;
    ++refillCount;
}

void fillByteHash() {
    for (int row = 7; row >= 0; --row)
        for (int i = 0; i < 256; ++i) g_byteHash[row][i] = g_random.next();
}

}  // namespace zundle2
