// Apm.h - the stretch table and the adaptive probability map.
// The stretch table puts a probability on a log-odds scale 0..1023. The map
// holds, for each of 2048 small contexts, 33 bins along that scale; each bin is
// a scaled-down count pair (ones, total) seeded with a prior. The mixer's
// probability is refined by interpolating between the two nearest bins, and
// both bins learn every coded bit.
#pragma once

#include <array>
#include <cstdint>

#include "Compiler.h"

namespace zundle2 {

struct ApmBin {
    uint8_t ones;
    uint8_t total;
};

// g_apmReciprocal[t] = ceil(2^40 / (64 t + 2)): multiplying by it and shifting
// right by 40 divides any numerator below 2^26 by 64 t + 2 exactly, since
// 2^40 >= 2^26 * (64 * 254 + 2); with ones <= total the product stays below
// 2^53. Computed at compile time.
extern const std::array<uint64_t, 256> g_apmReciprocal;

// g_stretchTable[i] = 64 * ln((i + 0.5) / (4095.5 - i)) + 512, truncated, in
// 0..1023. Computed at compile time.
extern const std::array<uint16_t, 4096> g_stretchTable;

class Apm {
public:
    static constexpr int kContexts = 2048;
    static constexpr int kBins = 33;

    // Obtains the bins and seeds every context with the prior taken from the
    // stretch table.
    Apm();
    ~Apm();
    Apm(const Apm&) = delete;
    Apm& operator=(const Apm&) = delete;

    // The bins of context ctx, and among them the pair that refines a
    // probability at stretch value `stretch`.
    ApmBin* rowOf(int32_t ctx) const { return bins + ctx * kBins; }
    static ApmBin* pairAt(ApmBin* row, int32_t stretch) { return row + (stretch >> 5); }

    // The refined probability for the mixer's p, which lies at stretch value
    // `stretch`, from its pair of bins.
    static int32_t refine(int32_t p, int32_t stretch, const ApmBin* pair) {
        const int32_t w = stretch & 31;
        const int32_t a = (estimate(pair[0]) * (32 - w) + estimate(pair[1]) * w) >> 5;
        return (3 * a + p) >> 2;
    }
    int32_t refine(int32_t p, int32_t stretch, int32_t ctx) const {
        return refine(p, stretch, pairAt(rowOf(ctx), stretch));
    }

    // Brings a row of bins (66 bytes) into the cache.
    static void prefetch(const ApmBin* row) {
        ZUN_PREFETCH(row);
        ZUN_PREFETCH(row + kBins - 1);
    }

    // Both bins that refined the last probability learn the bit y.
    static void learn(uint32_t y, ApmBin* pair) {
        learnBin(pair[0], y);
        learnBin(pair[1], y);
    }
    void learn(uint32_t y, int32_t stretch, int32_t ctx) { learn(y, pairAt(rowOf(ctx), stretch)); }

    // (ones * 262144 + 4096) / (total * 64 + 2), truncated: about 4096 * ones / total.
    static int32_t estimate(ApmBin b) {
        const uint64_t num = uint64_t(b.ones) * 262144 + 4096;
        return int32_t((num * g_apmReciprocal[b.total]) >> 40);
    }

    ApmBin* bins;

private:
    static void learnBin(ApmBin& b, uint32_t y) {
        b.ones = uint8_t(b.ones + y);
        if (++b.total == 255) {
            b.ones /= 2;
            b.total /= 2;
        }
    }
};

}  // namespace zundle2
