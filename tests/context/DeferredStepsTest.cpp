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
constexpr int kContexts = 5;
// Where the context whose nibble lookup came back to the same slot sits in
// the set (kContexts: none does). The vector form leaves it and every context
// after it to the steps one at a time, from any place in its rounds of three
// contexts and in the rounds' remainder.
constexpr int kSamePlaces[] = {kContexts, 0, 1, 2, 3, 4};

struct ContextSet {
    HashedContext contexts[kContexts] = {HashedContext(kBits), HashedContext(kBits), HashedContext(kBits),
                                         HashedContext(kBits), HashedContext(kBits)};
};

// Fills the tables of both sets with the same random states and points their
// contexts at the same slots, two apart except in context `same`. At the
// first boundary (`first`), every context's first state is outside the
// table, as a new context has it.
void arrange(ContextSet& a, ContextSet& b, std::mt19937& rng, int same, bool first) {
    for (int i = 0; i < kContexts; ++i) {
        uint8_t* const pa = a.contexts[i].table.slot(0).bytes;
        uint8_t* const pb = b.contexts[i].table.slot(0).bytes;
        for (uint32_t j = 0; j < (uint32_t(1) << kBits); ++j) pa[j] = pb[j] = uint8_t(rng() % kStateCount);
        const uint32_t high = rng() % 64;
        const uint32_t low = i == same ? high : (high + 1 + rng() % 63) % 64;
        for (ContextSet* set : {&a, &b}) {
            HashedContext& x = set->contexts[i];
            x.nibbleSlots[0] = x.table.slot(high).bytes;
            x.nibbleSlots[1] = x.table.slot(low).bytes;
            if (!first) x.started = true;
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

// Every byte value, over random states (random ones among them) and draws:
// the vector form steps the same states to the same successors and takes the
// same draws as the steps one at a time, also where it must leave contexts
// to them, and at the first boundary (the last round of each byte).
TEST(DeferredSteps, VectorFormMatchesStepsOneByOne) {
    // The vector form runs wherever the AVX2 paths are chosen.
    EXPECT_EQ(stepContextsInVectors(), useAvx2());
    const std::vector<uint32_t> edges = edgeDraws();
    std::mt19937 rng(20261222);
    for (uint32_t c = 0; c < 256; ++c) {
        for (int round = 0; round < 3; ++round) {
            for (int same : kSamePlaces) {
                SCOPED_TRACE(testing::Message() << "byte " << c << ", round " << round << ", same slot " << same);
                ContextSet a, b;
                arrange(a, b, rng, same, round == 2);
                std::vector<uint32_t> draws(8 * kContexts + 64);
                for (uint32_t& d : draws) d = rng() % 2 ? rng() : edges[rng() % edges.size()];

                const uint32_t* drawA = draws.data();
                const uint32_t* drawB = draws.data();
                stepContexts(a.contexts, kContexts, c, drawA, useAvx2());
                stepContextsOneByOne(b.contexts, kContexts, c, drawB);

                ASSERT_EQ(drawA - draws.data(), drawB - draws.data());
                for (int i = 0; i < kContexts; ++i) {
                    ASSERT_EQ(std::memcmp(a.contexts[i].table.slot(0).bytes, b.contexts[i].table.slot(0).bytes,
                                          size_t(1) << kBits),
                              0)
                        << "context " << i;
                    ASSERT_EQ(*a.contexts[i].firstState(), *b.contexts[i].firstState()) << "context " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zundle2
