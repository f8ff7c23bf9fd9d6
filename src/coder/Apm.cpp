// Apm.cpp - building the stretch table and the map's prior.
#include "coder/Apm.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace zundle2 {

uint64_t g_apmReciprocal[256];

namespace {
[[maybe_unused]] const bool g_reciprocalsBuilt = [] {
    for (uint64_t t = 0; t < 256; ++t) {
        const uint64_t d = 64 * t + 2;
        g_apmReciprocal[t] = ((uint64_t(1) << 40) + d - 1) / d;
    }
    return true;
}();
}  // namespace

void buildStretchTable(uint16_t* stretchTable) {
    for (int i = 0; i < 4096; ++i) {
        // No value lies within 0.0004 of an integer, so any double evaluation
        // truncates to the same table.
        const double v = std::log((i + 0.5) / (4095.5 - i)) * 64.0 + 512.0;
        int32_t t = int32_t(v);
        if (t < 0) t = 0;
        if (t > 1023) t = 1023;
        stretchTable[i] = uint16_t(t);
    }
}

Apm::Apm(const uint16_t* stretchTable) {
    bins = static_cast<ApmBin*>(std::malloc(sizeof(ApmBin) * kContexts * kBins));
    if (!bins) throw std::bad_alloc();
    // Each bin holds the prior of the largest probability n whose stretch value
    // is nearest to it; confidence is high near the ends, low in the middle.
    int32_t d = kBins;
    for (int32_t n = 4095; n >= 0; --n) {
        const int32_t e = (stretchTable[n] + 16) >> 5;
        int32_t t = 16777216 / ((4096 - n) * (n + 1)) + 1;
        if (t > 254) t = 254;
        const int32_t o = (n * t + 2048) / 4096;
        for (int32_t j = d - 1; j >= e; --j)
            for (int32_t c = 0; c < kContexts; ++c)
                bins[c * kBins + j] = ApmBin{uint8_t(o), uint8_t(t)};
        d = e;
    }
}

Apm::~Apm() { std::free(bins); }

}  // namespace zundle2
