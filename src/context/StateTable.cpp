// StateTable.cpp - generates the state table from its rule at start-up.
//
// Each state is a pair (z, o) of counts on a ladder 0..40, 44, 48, 56, 64, 96,
// 128, 160, 192, 224, 255. Coding a bit raises its own count one rung (above 39
// only when a draw allows it, with a chance of about one over the step size)
// and discounts the other count. The states are the pairs reachable from (0, 0),
// numbered by ascending z + o and then ascending z.
#include "context/StateTable.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace zundle2 {
namespace {

const std::vector<uint32_t>& ladder() {
    static const std::vector<uint32_t> rungs = [] {
        std::vector<uint32_t> v;
        for (uint32_t n = 0; n <= 40; ++n) v.push_back(n);
        for (uint32_t n : {44u, 48u, 56u, 64u, 96u, 128u, 160u, 192u, 224u, 255u}) v.push_back(n);
        return v;
    }();
    return rungs;
}

uint32_t climb(uint32_t n) {
    const auto& v = ladder();
    auto it = std::upper_bound(v.begin(), v.end(), n);
    return it == v.end() ? 255u : *it;
}

uint32_t discount(uint32_t n) {
    if (n == 0) return 0;
    if (n <= 3) return 1;
    if (n <= 24) return n / 2;
    if (n <= 35) return 11;
    if (n <= 48) return 12;
    switch (n) {
        case 56: return 13;
        case 64: return 14;
        case 96: return 15;
        case 128: return 17;
        case 160: return 18;
        case 192: return 19;
        case 224: return 20;
        default: return 21;  // 255
    }
}

uint32_t climbThreshold(uint32_t n) {
    if (n < 40) return 0xFFFFFFFFu;
    if (n <= 44) return 0x3FFFFFFFu;
    if (n <= 56) return 0x1FFFFFFFu;
    if (n <= 192) return 0x07FFFFFFu;
    if (n == 224) return 0x08421084u;
    return 0;
}

using Pair = std::pair<uint32_t, uint32_t>;  // (zeros, ones)

std::array<Pair, 4> successors(Pair p) {
    const uint32_t z = p.first, o = p.second;
    return {Pair{z, discount(o)}, Pair{climb(z), discount(o)},
            Pair{discount(z), o}, Pair{discount(z), climb(o)}};
}

CountPair g_counts[kStateCount];

void generate(StateInfo* table, CountPair* counts) {
    // Every pair reachable from (0, 0), ordered by sum and then by zeros.
    auto bySumThenZeros = [](const Pair& a, const Pair& b) {
        const uint32_t sa = a.first + a.second, sb = b.first + b.second;
        return sa != sb ? sa < sb : a.first < b.first;
    };
    std::vector<Pair> pairs{{0, 0}};
    for (size_t i = 0; i < pairs.size(); ++i)
        for (const Pair& q : successors(pairs[i]))
            if (std::find(pairs.begin(), pairs.end(), q) == pairs.end()) pairs.push_back(q);
    std::sort(pairs.begin(), pairs.end(), bySumThenZeros);

    std::map<Pair, uint8_t> number;
    for (size_t i = 0; i < pairs.size(); ++i) number[pairs[i]] = uint8_t(i);

    for (size_t s = 0; s < pairs.size() && s < size_t(kStateCount); ++s) {
        const uint32_t z = pairs[s].first, o = pairs[s].second;
        StateInfo& info = table[s];
        if (z == 0) {
            info.n0 = 0;
            info.n1 = uint16_t(4 * o);
        } else if (o == 0) {
            info.n0 = uint16_t(4 * z);
            info.n1 = 0;
        } else {
            info.n0 = uint16_t(std::max(1u, z / o));
            info.n1 = uint16_t(std::max(1u, o / z));
        }
        const auto next = successors(pairs[s]);
        for (int k = 0; k < 4; ++k) info.next[k] = number.at(next[k]);
        info.thr0 = climbThreshold(z);
        info.thr1 = climbThreshold(o);
        counts[s] = CountPair{z, o};
    }
}

}  // namespace

StateInfo g_stateTable[kStateCount];
StepInfo g_stepTable[2][kStateCount];
uint32_t g_stateEvidence[256];

namespace {
void buildSteps() {
    for (uint32_t s = 0; s < uint32_t(kStateCount); ++s) {
        const StateInfo& info = g_stateTable[s];
        g_stateEvidence[s] = uint32_t(info.n0) | uint32_t(info.n1) << 16;
        for (uint32_t bit = 0; bit < 2; ++bit) {
            StepInfo& step = g_stepTable[bit][s];
            step.climb = info.next[bit * 2 + 1];
            if (s < kFirstRandomState) {
                step.threshold = 0;
                step.stay = step.climb;
                step.draws = 0;
            } else {
                step.threshold = bit ? info.thr1 : info.thr0;
                step.stay = info.next[bit * 2];
                step.draws = 1;
            }
        }
    }
}

[[maybe_unused]] const bool g_generated = (generate(g_stateTable, g_counts), buildSteps(), true);
}  // namespace

CountPair stateCounts(uint32_t s) { return g_counts[s]; }

}  // namespace zundle2
