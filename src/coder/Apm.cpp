// Apm.cpp - building the stretch table and the map's prior.
#include "coder/Apm.h"


namespace zundle2 {

namespace {
constexpr ApmDivisors divisors() {
    ApmDivisors r{};
    for (uint64_t t = 0; t < 256; ++t) {
        const uint64_t d = 64 * t + 2;
        const uint64_t reciprocal = ((uint64_t(1) << 40) + d - 1) / d;
        r.perOne[t] = reciprocal << 18;
        r.offset[t] = reciprocal << 12;
    }
    return r;
}

// The natural logarithm of x > 0, for constant evaluation: x = m * 2^e with
// m in [0.75, 1.5), then ln m = 2 atanh((m - 1) / (m + 1)) as its series,
// whose terms shrink by at least 25 times each. Within a few units of the
// last place of a double.
constexpr double logarithm(double x) {
    constexpr double kLn2 = 0.69314718055994530942;
    int e = 0;
    while (x >= 1.5) {
        x /= 2;
        ++e;
    }
    while (x < 0.75) {
        x *= 2;
        --e;
    }
    const double u = (x - 1) / (x + 1), u2 = u * u;
    double term = u, sum = 0;
    for (int k = 0; k < 30; ++k) {
        sum += term / (2 * k + 1);
        term *= u2;
    }
    return 2 * sum + e * kLn2;
}

constexpr std::array<uint16_t, 4096> stretch() {
    std::array<uint16_t, 4096> s{};
    for (int i = 0; i < 4096; ++i) {
        // No value lies within 0.0004 of an integer, so any evaluation of
        // the logarithm near a double's precision truncates to the same table.
        const double v = logarithm((i + 0.5) / (4095.5 - i)) * 64.0 + 512.0;
        int32_t t = int32_t(v);
        if (t < 0) t = 0;
        if (t > 1023) t = 1023;
        s[size_t(i)] = uint16_t(t);
    }
    return s;
}
}  // namespace

constexpr ApmDivisors g_apmDivisors = divisors();
constexpr std::array<uint16_t, 4096> g_stretchTable = stretch();

Apm::Apm()
    : memory(sizeof(ApmBin) * kContexts * kBins, PageSize::small), bins(static_cast<ApmBin*>(memory.data())) {
    const std::array<uint16_t, 4096>& stretchTable = g_stretchTable;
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

}  // namespace zundle2
