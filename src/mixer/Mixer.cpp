// Mixer.cpp - the mixer's prediction and its randomised weight update.
#include "mixer/Mixer.h"

#include "Compiler.h"

#include "context/Random.h"

namespace zundle2 {

void Mixer::reset(int sets) {
    assert(sets >= 1 && sets <= kMaxSets);
    nSets = sets;
    for (int i = 0; i < kMaxInputs; ++i) n0[i] = n1[i] = 0;
    for (int i = 0; i < kMaxSets * kMaxInputs; ++i) weights[i] = i < nSets * kMaxInputs ? 1 : 0;
    nInputs = 0;
    selectedSet = 0;
}

ZUN_TARGET_CLONES int32_t Mixer::predict() {
    selectedSet = int32_t((c1() >> 5) + 8 * textIndicator());
    const int32_t* w = weights + selectedSet * kMaxInputs;
    int32_t d = 1, c = 1;
    for (int i = 0; i < nInputs; ++i) {
        d += w[i] * n1[i];
        c += w[i] * n0[i];
    }
    c += d;
    while (c > 488281) {
        c /= 4;
        d /= 4;
    }
    return d * 4095 / c;
}

ZUN_TARGET_CLONES void Mixer::update(uint32_t y) {
    int32_t* __restrict w = weights + selectedSet * kMaxInputs;
    const int32_t* __restrict a0 = n0;
    const int32_t* __restrict a1 = n1;
    const int n = nInputs;
    nInputs = 0;
    uint32_t s0 = 0, s1 = 0;
    for (int i = 0; i < n; ++i) {
        s0 += uint32_t(w[i] + 48) * uint32_t(a0[i]);
        s1 += uint32_t(w[i] + 48) * uint32_t(a1[i]);
    }
    if (s0 == 0 || s1 == 0) return;

    uint32_t r[kMaxInputs + 2];
    g_random.fill(r, n + 2);
    const uint32_t sy = y ? s1 : s0;
    const int32_t* __restrict m = y ? a1 : a0;
    const uint32_t eY = (0xFFFFFFFFu / sy + (r[0] & 1023)) >> 10;
    const uint32_t eT = (0xFFFFFFFFu / (s0 + s1) + (r[1] & 1023)) >> 10;
    // The count mass of a bit keeps t far inside 32 bits; the products are
    // formed unsigned so that nothing is left to signed overflow.
    for (int i = 0; i < n; ++i) {
        const int32_t t = int32_t(uint32_t(m[i]) * eY - uint32_t(a0[i] + a1[i]) * eT +
                                  (r[i + 2] & 255));
        int32_t nw = w[i] + (t >> 8);  // arithmetic: rounds towards minus infinity
        nw = nw < 1 ? 1 : nw;
        w[i] = nw > 65535 ? 65535 : nw;
    }
}

static_assert((-1 >> 1) == -1, "the weight update needs an arithmetic right shift");

}  // namespace zundle2
