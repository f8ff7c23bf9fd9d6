#include "context/DeferredSteps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Compiler.h"
#include "Cpu.h"

namespace zundle2 {
namespace {

// 64 slots per table.
constexpr uint32_t kBits = 10;

// How a context's slots stand at the boundary.
enum class Slots {
    apart,     // two slots, the first byte's state in the first: the vector case
    same,      // the nibble's lookup came back to the same slot
    firstByte  // before the first boundary: the first state is outside the table
};

// Sets of contexts: all apart, as nearly every boundary finds them (nine, a
// whole group of eight and one left over, and six), and sets with contexts
// that the vector forms leave to the steps one at a time.
struct Case {
    const char* name;
    std::vector<Slots> slots;
};
const Case kSets[] = {
    {"nine apart", std::vector<Slots>(9, Slots::apart)},
    {"six apart", std::vector<Slots>(6, Slots::apart)},
    {"mixed", {Slots::apart, Slots::same, Slots::firstByte, Slots::apart}},
    {"same in the second group",
     {Slots::apart, Slots::apart, Slots::apart, Slots::apart, Slots::apart, Slots::apart, Slots::apart, Slots::apart,
      Slots::apart, Slots::apart, Slots::apart, Slots::same}},
};

// Room for the largest set; a case uses the first contexts.
constexpr size_t kMostContexts = 12;
struct ContextSet {
    HashedContext contexts[kMostContexts] = {
        HashedContext(kBits), HashedContext(kBits), HashedContext(kBits), HashedContext(kBits),
        HashedContext(kBits), HashedContext(kBits), HashedContext(kBits), HashedContext(kBits),
        HashedContext(kBits), HashedContext(kBits), HashedContext(kBits), HashedContext(kBits)};
};

// Fills the tables of both sets with the same random states and points their
// contexts at the same slots, as `slots` says.
void arrange(ContextSet& a, ContextSet& b, const std::vector<Slots>& slots, std::mt19937& rng) {
    for (size_t i = 0; i < slots.size(); ++i) {
        uint8_t* const pa = a.contexts[i].table.slot(0).bytes;
        uint8_t* const pb = b.contexts[i].table.slot(0).bytes;
        for (uint32_t j = 0; j < (uint32_t(1) << kBits); ++j) pa[j] = pb[j] = uint8_t(rng() % kStateCount);
        const uint32_t high = rng() % 64;
        const uint32_t low = slots[i] == Slots::same ? high : (high + 1 + rng() % 63) % 64;
        for (HashedContext* x : {&a.contexts[i], &b.contexts[i]}) {
            x->nibbleSlots[0] = x->table.slot(high).bytes;
            x->nibbleSlots[1] = x->table.slot(low).bytes;
            if (slots[i] != Slots::firstByte) x->firstState = x->nibbleSlots[0] + 1;
        }
    }
}

// Every byte value, over random states (random ones among them) and random
// draws: each vector form steps the same states to the same successors and
// takes the same draws as the steps one at a time, also for the contexts that
// it must leave to them, in the middle of the set.
TEST(DeferredSteps, VectorFormsMatchStepsOneByOne) {
    // The vector forms run wherever the AVX2 paths are chosen.
    EXPECT_EQ(stepContextsInVectors(), useAvx2());
    EXPECT_EQ(canStepAs(StepForm::eightLanes), useAvx2());
    std::mt19937 rng(20261222);
    for (StepForm form : {StepForm::eightLanes, StepForm::wholeSet}) {
        if (!canStepAs(form)) continue;
        for (const Case& set : kSets) {
            const size_t n = set.slots.size();
            ASSERT_LE(n, kMostContexts);
            const auto a = std::make_unique<ContextSet>(), b = std::make_unique<ContextSet>();
            for (uint32_t c = 0; c < 256; ++c) {
                SCOPED_TRACE(testing::Message() << "form " << int(form) << ", " << set.name << ", byte " << c);
                arrange(*a, *b, set.slots, rng);
                std::vector<uint32_t> draws(8 * n + Random::kSlack);
                for (uint32_t& d : draws) d = rng();

                const uint32_t* drawA = draws.data();
                const uint32_t* drawB = draws.data();
                stepContextsAs(form, a->contexts, int(n), c, drawA);
                stepContextsOneByOne(b->contexts, int(n), c, drawB);

                ASSERT_EQ(drawA - draws.data(), drawB - draws.data());
                for (size_t i = 0; i < n; ++i) {
                    const HashedContext &x = a->contexts[i], &y = b->contexts[i];
                    ASSERT_EQ(std::memcmp(x.table.slots[0].bytes, y.table.slots[0].bytes, size_t(1) << kBits), 0)
                        << "context " << i;
                    ASSERT_EQ(*x.firstState, *y.firstState) << "context " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zundle2
