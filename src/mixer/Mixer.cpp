// Mixer.cpp - the mixer's prediction and its randomised weight update.
#include "mixer/Mixer.h"

#include <cstdlib>
#include <new>

#include "context/Random.h"

namespace zundle2 {

Mixer g_mixer(16);

Mixer::Mixer(int sets) : nSets(sets) {
    n0 = static_cast<int32_t*>(std::calloc(kMaxInputs, sizeof(int32_t)));
    n1 = static_cast<int32_t*>(std::calloc(kMaxInputs, sizeof(int32_t)));
    weights = static_cast<int32_t*>(std::calloc(size_t(nSets) * kMaxInputs, sizeof(int32_t)));
    if (!n0 || !n1 || !weights) throw std::bad_alloc();
    reset();
}

Mixer::~Mixer() {
    std::free(n0);
    std::free(n1);
    std::free(weights);
}

void Mixer::reset() {
    for (int i = 0; i < kMaxInputs; ++i) n0[i] = n1[i] = 0;
    for (int i = 0; i < nSets * kMaxInputs; ++i) weights[i] = 1;
    nInputs = 0;
    selectedSet = 0;
}

int32_t Mixer::predict() {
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

void Mixer::update(uint32_t y) {
    int32_t* w = weights + selectedSet * kMaxInputs;
    uint32_t s0 = 0, s1 = 0;
    for (int i = 0; i < nInputs; ++i) {
        s0 += uint32_t(w[i] + 48) * uint32_t(n0[i]);
        s1 += uint32_t(w[i] + 48) * uint32_t(n1[i]);
    }
    if (s0 != 0 && s1 != 0) {
        const uint32_t sy = y ? s1 : s0;
        const int32_t* m = y ? n1 : n0;
        const uint32_t eY = (0xFFFFFFFFu / sy + (g_random.next() & 1023)) >> 10;
        const uint32_t eT = (0xFFFFFFFFu / (s0 + s1) + (g_random.next() & 1023)) >> 10;
        for (int i = 0; i < nInputs; ++i) {
            // 64-bit so that no product can overflow; the value is the 32-bit one.
            const int64_t t = int64_t(m[i]) * eY - int64_t(n0[i] + n1[i]) * eT +
                              (g_random.next() & 255);
            // Rounds towards minus infinity, as an arithmetic shift would.
            const int64_t delta = t >= 0 ? t / 256 : -((-t + 255) / 256);
            int64_t nw = w[i] + delta;
            if (nw < 1) nw = 1;
            if (nw > 65535) nw = 65535;
            w[i] = int32_t(nw);
        }
    }
    nInputs = 0;
}

}  // namespace zundle2
