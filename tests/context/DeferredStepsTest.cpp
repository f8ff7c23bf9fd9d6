#include "context/DeferredSteps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Compiler.h"
#include "Cpu.h"

namespace zundle2 {
namespace {

// 64 slots per table.
constexpr uint32_t kBits = 10;
constexpr int kContexts = 9;

struct ContextSet {
    HashedContext contexts[kContexts] = {HashedContext(kBits), HashedContext(kBits), HashedContext(kBits),
                                         HashedContext(kBits), HashedContext(kBits), HashedContext(kBits),
                                         HashedContext(kBits), HashedContext(kBits), HashedContext(kBits)};
};

using FixedStep = void (*)(HashedContext*, HashedContext*, uint32_t, const uint32_t*&, bool);

// The contexts stepped at one boundary: the first nFirst of one set, then the
// first nSecond of another (0: a call for one set), through the form for
// sizes known when compiling where `fixed` is set.
struct Split {
    int nFirst, nSecond;
    FixedStep fixed;
};
// The vector form leaves a context whose nibble lookup came back to the same
// slot, and every context after it, to the steps one at a time: these place
// such a context in either set, in the generic form's rounds of three
// contexts and in the rounds' remainder, and at every context of the models'
// shapes, each of which the fixed form leaves by a way of its own.
constexpr Split kSplits[] = {{5, 0, nullptr},
                             {2, 3, nullptr},
                             {4, 5, nullptr},
                             {6, 9, &stepContexts<6, 9>},
                             {6, 0, &stepContexts<6, 0>},
                             {9, 0, &stepContexts<9, 0>}};

// Points the contexts of a and of b at the same slots, two apart except in
// context `same` (counted over both sets; nFirst + nSecond: none), and fills
// those slots with the same random states. At the first boundary (`first`),
// every context's first state is outside the table, as a new context has it.
void arrange(ContextSet (&a)[2], ContextSet (&b)[2], const Split& split, std::mt19937& rng, int same, bool first) {
    for (int i = 0; i < 2 * kContexts; ++i) {
        const int set = i / kContexts, k = i % kContexts;
        const int index = set == 0 ? k : split.nFirst + k;
        if (k >= (set == 0 ? split.nFirst : split.nSecond)) continue;
        const uint32_t high = rng() % 64;
        const uint32_t low = index == same ? high : (high + 1 + rng() % 63) % 64;
        // Only the two slots that the steps read; the rest are zero in both.
        for (ContextSet* sets : {a, b}) std::memset(sets[set].contexts[k].table.slot(0).bytes, 0, size_t(1) << kBits);
        for (uint32_t slot : {high, low}) {
            uint8_t* const pa = a[set].contexts[k].table.slot(slot).bytes;
            uint8_t* const pb = b[set].contexts[k].table.slot(slot).bytes;
            for (size_t j = 0; j < sizeof(HashSlot); ++j) pa[j] = pb[j] = uint8_t(rng() % kStateCount);
        }
        for (ContextSet* sets : {a, b}) {
            HashedContext& x = sets[set].contexts[k];
            x.nibbleSlots[0] = x.table.slot(high).bytes;
            x.nibbleSlots[1] = x.table.slot(low).bytes;
            x.started = !first;
        }
    }
}

// Draws at and beside every threshold of the step table, where a comparison
// of the wrong kind (signed, or at or below instead of below) would climb
// where the table stays, and random ones.
std::vector<uint32_t> edgeDraws() {
    std::vector<uint32_t> edges = {0, 0xFFFFFFFFu};
    for (const auto& row : g_stepTable)
        for (const StepInfo& step : row)
            for (uint32_t d : {step.threshold - 1, step.threshold, step.threshold + 1}) edges.push_back(d);
    return edges;
}

// Every byte value, over random states (random ones among them) and draws,
// for one set and for two: the vector form steps the same states to the same
// successors and takes the same draws as the steps one at a time, set after
// set, also where it must leave contexts to them, and at the first boundary
// (the last round of each byte).
TEST(DeferredSteps, VectorFormMatchesStepsOneByOne) {
    // The vector form runs wherever the AVX2 paths are chosen.
    EXPECT_EQ(stepContextsInVectors(), useAvx2());
    const std::vector<uint32_t> edges = edgeDraws();
    std::mt19937 rng(20261222);
    // Made once: a table's memory is mapped, which would cost more than the
    // steps. arrange() sets every slot that a case reads.
    static ContextSet a[2], b[2];
    for (const Split& split : kSplits) {
        const int n = split.nFirst + split.nSecond;
        for (uint32_t c = 0; c < 256; ++c) {
            for (int round = 0; round < 3; ++round) {
                for (int same = 0; same <= n; ++same) {
                    SCOPED_TRACE(testing::Message() << split.nFirst << " + " << split.nSecond << " contexts, byte "
                                                    << c << ", round " << round << ", same slot " << same);
                    arrange(a, b, split, rng, same, round == 2);
                    std::vector<uint32_t> draws(8 * n + 64);
                    for (uint32_t& d : draws) d = rng() % 2 ? rng() : edges[rng() % edges.size()];

                    const uint32_t* drawA = draws.data();
                    const uint32_t* drawB = draws.data();
                    if (split.fixed)
                        split.fixed(a[0].contexts, a[1].contexts, c, drawA, useAvx2());
                    else if (split.nSecond == 0)
                        stepContexts(a[0].contexts, n, c, drawA, useAvx2());
                    else
                        stepContexts(a[0].contexts, split.nFirst, a[1].contexts, split.nSecond, c, drawA,
                                     useAvx2());
                    stepContextsOneByOne(b[0].contexts, split.nFirst, c, drawB);
                    stepContextsOneByOne(b[1].contexts, split.nSecond, c, drawB);

                    ASSERT_EQ(drawA - draws.data(), drawB - draws.data());
                    for (int set = 0; set < 2; ++set)
                        for (int i = 0; i < kContexts; ++i) {
                            HashedContext& x = a[set].contexts[i];
                            HashedContext& y = b[set].contexts[i];
                            ASSERT_EQ(std::memcmp(x.table.slot(0).bytes, y.table.slot(0).bytes, size_t(1) << kBits),
                                      0)
                                << "set " << set << ", context " << i;
                            ASSERT_EQ(*x.firstState(), *y.firstState()) << "set " << set << ", context " << i;
                        }
                }
            }
        }
    }
}

}  // namespace
}  // namespace zundle2
