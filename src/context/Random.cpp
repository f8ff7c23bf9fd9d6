// Random.cpp - producing draws, and the byte-hash fill.
#include "context/Random.h"

#include <cstring>

#include "Compiler.h"
#include "Cpu.h"

namespace zundle2 {

namespace {
// The draws follow x[n] = x[n - 55] ^ x[n - 24]. Over two-valued arithmetic
// the square of that rule's polynomial, 1 + D^24 + D^55, is 1 + D^48 + D^110,
// and its eighth power 1 + D^192 + D^440: from the 386th draw on, when seven
// applications of the rule reach back no further than the seed, every draw
// is also x[n - 192] ^ x[n - 440]. That form reads only draws 24 and 55 whole
// vectors back, which were stored as the same vectors long before: a run of
// 24 by the rule itself would read its lag-55 words across two vectors just
// stored, which the processor cannot forward from its store buffer and waits
// for.
constexpr int kNear = 192, kFar = 440;
static_assert(Random::kHistory == kFar, "the kept draws cover the far lag");

// A run of at most kNear new draws of the second form: it reads only draws
// from before the run, so it is produced in whole vectors.
ZUN_FORCE_INLINE void produceRun(uint32_t* __restrict out, const uint32_t* __restrict near,
                                 const uint32_t* __restrict far, int n) {
    // Unrolled, so that the loop's own count and branch do not cost as much
    // as the work: one load, one xor and one store per vector.
#pragma GCC unroll 32
    for (int k = 0; k < n; ++k) out[k] = near[k] ^ far[k];
}

// Draws from .. to - 1 of buf, where buf[p] is draw p - 54 + (draws dropped
// before it), so that position kFar is draw 386 or later.
ZUN_FORCE_INLINE void produce(uint32_t* buf, int from, int to) {
    int p = from;
    for (; p < to && p < kFar; ++p) buf[p] = buf[p - Random::kLag] ^ buf[p - 24];
    for (; p + kNear <= to; p += kNear) produceRun(buf + p, buf + p - kNear, buf + p - kFar, kNear);
    if (p < to) produceRun(buf + p, buf + p - kNear, buf + p - kFar, to - p);
}

#if defined(ZUN_HAVE_AVX2_PATH)
ZUN_AVX2 void produceAvx2(uint32_t* buf, int from, int to) { produce(buf, from, to); }
#endif
}  // namespace

void Random::refill() {
    // The kept part starts a multiple of 8 words before the end, so that the
    // produced vectors keep their offsets from one refill to the next.
    int from = pos - kHistory;
    if (from > 0) from -= (8 - (end - from) % 8) % 8;
    if (from < 0) from = 0;
    const int keep = end - from;
    std::memmove(buf, buf + from, sizeof(uint32_t) * size_t(keep));
    dropped += uint64_t(from);
    pos -= from;
#if defined(ZUN_HAVE_AVX2_PATH)
    if (useAvx2())
        produceAvx2(buf, keep, keep + kBlock);
    else
#endif
        produce(buf, keep, keep + kBlock);
    end = keep + kBlock;
    ++refillCount;
}

void fillByteHash(ByteHash& byteHash, Random& random) {
    for (int row = 7; row >= 0; --row)
        for (int i = 0; i < 256; ++i) byteHash[row][i] = random.next();
}

}  // namespace zundle2
