// Apm.h - the stretch table and the adaptive probability map.
// The stretch table puts a probability on a log-odds scale 0..1023. The map
// holds, for each of 2048 small contexts, 33 bins along that scale; each bin is
// a scaled-down count pair (ones, total) seeded with a prior. The mixer's
// probability is refined by interpolating between the two nearest bins, and
// both bins learn every coded bit.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "Compiler.h"
#include "context/TableMemory.h"

namespace zundle2 {

struct ApmBin {
    uint8_t ones;
    uint8_t total;
};

// The estimate of a bin with `total` ones or zeros counted divides by
// 64 total + 2 by multiplying with r = ceil(2^40 / (64 total + 2)) and
// shifting right by 40: exact for any numerator below 2^26, since
// 2^40 >= 2^26 * (64 * 254 + 2); with ones <= total the product stays below
// 2^53. The numerator ones * 2^18 + 2^12 times r is ones * (r << 18) +
// (r << 12), so each total keeps both terms: one multiplication and one
// addition per estimate. Computed at compile time.
// The two terms lie in one object, so that one base address and the total
// scaled by 8 reach both.
struct ApmDivisors {
    uint64_t perOne[256];  // r << 18
    uint64_t offset[256];  // r << 12
};
extern const ApmDivisors g_apmDivisors;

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
    Apm(const Apm&) = delete;
    Apm& operator=(const Apm&) = delete;

    // The bins of context ctx, and among them the pair that refines a
    // probability at stretch value `stretch`.
    ApmBin* rowOf(int32_t ctx) const { return bins + ctx * kBins; }
    static ApmBin* pairAt(ApmBin* row, int32_t stretch) { return row + (uint32_t(stretch) >> 5); }

    // The refined probability for the mixer's p, which lies at stretch value
    // `stretch`, from its pair of bins.
    static int32_t refine(int32_t p, int32_t stretch, const ApmBin* pair) {
        // e0 (32 - w) + e1 w, with one multiplication.
        const int32_t w = stretch & 31, e0 = estimate(pair[0]);
        const int32_t a = (e0 * 32 + (estimate(pair[1]) - e0) * w) >> 5;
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

    // Both bins that refined the last probability learn the bit y. Their
    // four bytes (ones, total, ones, total) take y, 1, y, 1 in one 32-bit
    // addition, which no byte carries out of (ones <= total <= 254 before
    // it); a total that reached 255 then halves its bin, as learnBin does.
    static void learn(uint32_t y, ApmBin* pair) {
        static_assert(sizeof(ApmBin) == 2, "a pair of bins is four bytes");
        assert(pair[0].ones <= pair[0].total && pair[0].total < 255 && pair[1].ones <= pair[1].total &&
               pair[1].total < 255);
        uint32_t word;
        std::memcpy(&word, pair, 4);
        word += y * kOnesStep + kTotalStep;
        std::memcpy(pair, &word, 4);
        // One test for both totals: a total of 255 carries out of its byte
        // into a cleared one (or past bit 31) when 1 is added to each.
        if (((uint64_t(word & kTotalMask) + kTotalStep) & kTotalCarry) == 0) return;
        if (((word >> kTotalShift[0]) & 255) == 255) halve(pair[0]);
        if (((word >> kTotalShift[1]) & 255) == 255) halve(pair[1]);
    }
    // The same, bin by bin.
    static void learnBin(ApmBin& b, uint32_t y) {
        b.ones = uint8_t(b.ones + y);
        if (++b.total == 255) halve(b);
    }
    void learn(uint32_t y, int32_t stretch, int32_t ctx) { learn(y, pairAt(rowOf(ctx), stretch)); }

    // (ones * 262144 + 4096) / (total * 64 + 2), truncated: about 4096 * ones / total.
    static int32_t estimate(ApmBin b) {
        return int32_t((uint64_t(b.ones) * g_apmDivisors.perOne[b.total] + g_apmDivisors.offset[b.total]) >> 40);
    }

    TableMemory memory;
    ApmBin* bins;

private:
    static void halve(ApmBin& b) {
        b.ones /= 2;
        b.total /= 2;
    }
    // Where the bytes of a pair of bins lie in the word that holds them, on
    // this host: ones, total, ones, total from the lowest address.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    static constexpr uint32_t kByteShift[4] = {24, 16, 8, 0};
#else
    static constexpr uint32_t kByteShift[4] = {0, 8, 16, 24};
#endif
    static constexpr uint32_t kTotalShift[2] = {kByteShift[1], kByteShift[3]};
    static constexpr uint32_t kOnesStep = uint32_t(1) << kByteShift[0] | uint32_t(1) << kByteShift[2];
    static constexpr uint32_t kTotalStep = uint32_t(1) << kByteShift[1] | uint32_t(1) << kByteShift[3];
    static constexpr uint32_t kTotalMask = uint32_t(255) << kByteShift[1] | uint32_t(255) << kByteShift[3];
    static constexpr uint64_t kTotalCarry = uint64_t(256) << kByteShift[1] | uint64_t(256) << kByteShift[3];
};

}  // namespace zundle2
