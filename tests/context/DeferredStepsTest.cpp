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
constexpr int kContexts = 4;

// How a context's slots stand at the boundary.
enum class Slots {
    apart,  // two slots, the first byte's state in the first: the vector case
    same    // the nibble's lookup came back to the same slot
};
constexpr Slots kCases[kContexts] = {Slots::apart, Slots::same, Slots::apart, Slots::apart};

struct ContextSet {
    HashedContext contexts[kContexts] = {HashedContext(kBits), HashedContext(kBits),
                                         HashedContext(kBits), HashedContext(kBits)};
};

// Fills the tables of both sets with the same random states and points their
// contexts at the same slots, as kCases says. At the first boundary
// (`first`), every context's first state is outside the table, as a new
// context has it.
void arrange(ContextSet& a, ContextSet& b, std::mt19937& rng, bool first) {
    for (int i = 0; i < kContexts; ++i) {
        uint8_t* const pa = a.contexts[i].table.slot(0).bytes;
        uint8_t* const pb = b.contexts[i].table.slot(0).bytes;
        for (uint32_t j = 0; j < (uint32_t(1) << kBits); ++j) pa[j] = pb[j] = uint8_t(rng() % kStateCount);
        const uint32_t high = rng() % 64;
        const uint32_t low = kCases[i] == Slots::same ? high : (high + 1 + rng() % 63) % 64;
        for (ContextSet* set : {&a, &b}) {
            HashedContext& x = set->contexts[i];
            x.nibbleSlots[0] = x.table.slot(high).bytes;
            x.nibbleSlots[1] = x.table.slot(low).bytes;
            if (!first) x.started = true;
        }
    }
}

// Every byte value, over random states (random ones among them) and random
// draws: the vector form steps the same states to the same successors and
// takes the same draws as the steps one at a time, also for the contexts that
// it must leave to them, in the middle of the set, and at the first boundary
// (the last round of each byte).
TEST(DeferredSteps, VectorFormMatchesStepsOneByOne) {
    // The vector form runs wherever the AVX2 paths are chosen.
    EXPECT_EQ(stepContextsInVectors(), useAvx2());
    std::mt19937 rng(20261222);
    for (uint32_t c = 0; c < 256; ++c) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(testing::Message() << "byte " << c << ", round " << round);
            ContextSet a, b;
            arrange(a, b, rng, round == 3);
            std::vector<uint32_t> draws(8 * kContexts + 64);
            for (uint32_t& d : draws) d = rng();

            const uint32_t* drawA = draws.data();
            const uint32_t* drawB = draws.data();
            stepContexts(a.contexts, kContexts, c, drawA, useAvx2());
            stepContextsOneByOne(b.contexts, kContexts, c, drawB);

            EXPECT_EQ(drawA - draws.data(), drawB - draws.data());
            for (int i = 0; i < kContexts; ++i) {
                EXPECT_EQ(std::memcmp(a.contexts[i].table.slot(0).bytes, b.contexts[i].table.slot(0).bytes,
                                      size_t(1) << kBits),
                          0)
                    << "context " << i;
                EXPECT_EQ(*a.contexts[i].firstState(), *b.contexts[i].firstState()) << "context " << i;
            }
        }
    }
}

}  // namespace
}  // namespace zundle2
