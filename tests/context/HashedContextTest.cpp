#include "context/HashedContext.h"

#include <gtest/gtest.h>

#include "context/HashedContextSet.h"

#include <optional>
#include <random>

#include "context/SharedStateHelpers.h"
#include "reference/PlainSteps.h"

namespace zundle2 {
namespace {

using test::drawsSince;
using test::SmallHistory;

// 64 slots, 16 buckets.
constexpr uint32_t kBits = 10;

uint32_t bucketOf(uint32_t h) { return (h >> (32 - (kBits - 4))) & ~3u; }
uint8_t checkOf(uint32_t h) { return uint8_t((h >> 24) ^ h); }

class HashedContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::resetState();  // detaches any buffer, so the history comes after it
        history.emplace();
    }

    // One model step for context ctx: a fresh input, then the context's counts.
    void push(HashedContext& ctx) {
        test::state().mixer.nInputs = 0;
        plain::add(test::state().mixer, 0, 0);
        plain::addCounts(ctx, test::state().mixer, test::history(), test::state().byteHash);
    }

    std::optional<SmallHistory> history;
};

// The byte 0x3C has the high nibble 3. The context is looked up again after
// the fourth bit only, with test::state().byteHash[0][3] + test::state().byteHash[1][120] mixed in;
// each bit's state comes from the node of the nibble's bit tree that the bits
// so far lead to: nodes 1, 2, 4, 9 for 0011 and 1, 3, 7, 14 for 1100.
TEST_F(HashedContextTest, LooksUpAgainAtTheNibbleBoundary) {
    // A hash with low byte 120 whose nibble hash falls into another bucket.
    uint32_t h = 0x00000078u;
    while (bucketOf(h) == bucketOf(h ^ (test::state().byteHash[0][3] + test::state().byteHash[1][120]))) h += 0x100u;
    const uint32_t second = h ^ (test::state().byteHash[0][3] + test::state().byteHash[1][120]);

    HashedContext ctx(kBits);
    plain::setContext(ctx, h, test::history(), test::state().random);
    EXPECT_EQ(ctx.hash, h);
    EXPECT_EQ(ctx.table.slots[bucketOf(h)].bytes[0], checkOf(h));

    const uint32_t byte = 0x3C;
    const uint32_t nodes[8] = {1, 2, 4, 9, 1, 3, 7, 14};
    for (uint32_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        push(ctx);
        const uint32_t expectedHash = k < 4 ? h : second;
        const uint32_t slot = bucketOf(expectedHash);
        EXPECT_EQ(ctx.hash, expectedHash);
        EXPECT_EQ(ctx.table.slots[slot].bytes[0], checkOf(expectedHash));
        EXPECT_EQ(ctx.nibbleSlots[k / 4], ctx.table.slots[slot].bytes);
        test::history().record((byte >> (7 - k)) & 1);
    }
    EXPECT_EQ(test::history().lastNibble, 0xCu);

    // The next boundary steps exactly those nodes (a fresh state becomes 1
    // after a 1 and 2 after a 0), before a lookup in a third bucket.
    uint32_t third = h + 0x100u;
    while (bucketOf(third) == bucketOf(h) || bucketOf(third) == bucketOf(second)) third += 0x100u;
    plain::setContext(ctx, third, test::history(), test::state().random);
    const uint8_t expected[8] = {2, 2, 1, 1, 1, 1, 2, 2};
    for (uint32_t k = 0; k < 8; ++k) {
        const HashSlot& s = ctx.table.slots[bucketOf(k < 4 ? h : second)];
        EXPECT_EQ(s.bytes[nodes[k]], expected[k]) << "bit " << k;
    }
    for (uint32_t half = 0; half < 2; ++half) {
        const HashSlot& s = ctx.table.slots[bucketOf(half == 0 ? h : second)];
        int stepped = 0;
        for (int node = 1; node < 16; ++node) stepped += s.bytes[node] != 0;
        EXPECT_EQ(stepped, 4) << "nibble " << half;
    }
}

// The deferred steps use the bits of c1 in order, bit 7 first, at the nodes
// they were predicted at: for 1010 0101 nodes 1, 3, 6, 13 of the high
// nibble's slot and 1, 2, 5, 10 of the low one's.
TEST_F(HashedContextTest, SetContextStepsTheStatesOfTheLastByte) {
    test::recordByte(0xA5);
    HashedContext ctx(kBits);
    HashSlot high{}, low{};
    ctx.nibbleSlots[0] = high.bytes;
    ctx.nibbleSlots[1] = low.bytes;
    ctx.started = true;  // the first state is node 1 of `high`
    const Random before = test::state().random;
    plain::setContext(ctx, 0x12345678u, test::history(), test::state().random);
    // A fresh state becomes 1 after a 1, 2 after a 0.
    struct Step { const HashSlot& slot; int node; uint8_t state; };
    const Step steps[8] = {{high, 1, 1}, {high, 3, 2}, {high, 6, 1}, {high, 13, 2},
                           {low, 1, 2},  {low, 2, 1},  {low, 5, 2},  {low, 10, 1}};
    for (const Step& s : steps) EXPECT_EQ(s.slot.bytes[s.node], s.state) << "node " << s.node;
    EXPECT_EQ(drawsSince(before), 0);
    EXPECT_EQ(ctx.hash, 0x12345678u);
    EXPECT_EQ(ctx.nibbleSlots[0], ctx.table.slots[bucketOf(0x12345678u)].bytes);
    EXPECT_EQ(ctx.firstState(), ctx.table.slots[bucketOf(0x12345678u)].bytes + 1);
}

// A state byte that predicted two bits (both nibbles in one slot, node 1) is
// stepped twice, in bit order: (0, 2) after a 1 is (0, 3), then after a 0 it
// is (1, 1), state 4. The other order would give (1, 2), state 7.
TEST_F(HashedContextTest, SharedStateStepsInBitOrder) {
    test::recordByte(0xA5);
    HashedContext ctx(kBits);
    HashSlot shared{};
    shared.bytes[1] = 3;
    ctx.nibbleSlots[0] = ctx.nibbleSlots[1] = shared.bytes;
    ctx.started = true;
    plain::setContext(ctx, 0x12345678u, test::history(), test::state().random);
    EXPECT_EQ(shared.bytes[1], 4);
}

// Before any prediction of a first bit, the first step reaches no state of
// the table; the draws taken are those of the states from 208 on, in bit order.
TEST_F(HashedContextTest, SetContextDrawsOnlyForHighStates) {
    test::recordByte(0xFF);
    HashedContext ctx(kBits);
    HashSlot high{}, low{};
    high.bytes[1] = 251;  // the first bit's node, not predicted yet
    high.bytes[7] = 251;
    low.bytes[3] = 57;
    ctx.nibbleSlots[0] = high.bytes;
    ctx.nibbleSlots[1] = low.bytes;
    const Random before = test::state().random;
    plain::setContext(ctx, 1, test::history(), test::state().random);
    EXPECT_EQ(high.bytes[1], 251);
    EXPECT_EQ(high.bytes[7], 251);
    EXPECT_EQ(low.bytes[3], g_stateTable[57].next[3]);
    EXPECT_EQ(drawsSince(before), 1);
}

// Two contexts add into one input: (0, 0) + state 1 (0, 4) + state 2 (4, 0).
TEST_F(HashedContextTest, TwoContextsSumIntoOneInput) {
    HashedContext a(kBits), b(kBits);
    a.table.slots[0].bytes[1] = 1;
    b.table.slots[0].bytes[1] = 2;
    plain::add(test::state().mixer, 5, 6);
    plain::add(test::state().mixer, 0, 0);
    plain::addCounts(a, test::state().mixer, test::history(), test::state().byteHash);
    plain::addCounts(b, test::state().mixer, test::history(), test::state().byteHash);
    EXPECT_EQ(test::state().mixer.nInputs, 2);
    EXPECT_EQ(test::state().mixer.n0(0), 5);
    EXPECT_EQ(test::state().mixer.n1(0), 6);
    EXPECT_EQ(test::state().mixer.n0(1), 4);
    EXPECT_EQ(test::state().mixer.n1(1), 4);
}

// A set's nibble lookups take the hashes that its nibble prefetch made only
// when the prefetch was for the nibble looked up and came after the last
// byte-boundary lookup; otherwise they make their own. Either way each
// context ends on its hash extended by the nibble.
TEST(HashedContextSet, NibbleLookupsUseOnlyAPrefetchForTheirNibble) {
    struct Case {
        const char* name;
        int prefetched;         // the nibble prefetched, or -1
        bool beforeBoundary;    // prefetched before the byte-boundary lookup
    };
    const Case cases[] = {
        {"no prefetch", -1, false},
        {"this nibble", 0x7, false},
        {"another nibble", 0x2, false},
        {"this nibble, before the boundary", 0x7, true},
    };
    const uint32_t bits[2] = {kBits, kBits};
    const uint32_t hashes[2] = {0x12345678u, 0x9ABCDEF0u};
    const uint32_t nibble = 0x7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetState();
        const ByteHash& byteHash = test::state().byteHash;
        HashedContextSet<2> set(0, bits, kAnyLength);
        if (c.prefetched >= 0 && c.beforeBoundary) set.prefetchNibbles(byteHash, uint32_t(c.prefetched));
        set.lookUp(hashes);
        if (c.prefetched >= 0 && !c.beforeBoundary) set.prefetchNibbles(byteHash, uint32_t(c.prefetched));
        set.lookUpNibble(byteHash, nibble);
        for (int i = 0; i < 2; ++i) {
            const uint32_t extended = hashes[i] ^ (byteHash[0][nibble] + byteHash[1][hashes[i] & 255]);
            EXPECT_EQ(set[i].hash, extended) << "context " << i;
            EXPECT_EQ(set[i].nibbleSlots[1], set[i].table.slots[bucketOf(extended)].bytes) << "context " << i;
        }
    }
}

// A set reads each context's evidence from the copy of the slot of the
// nibble in progress: before any lookup (slot 0, all zero), after the
// byte-boundary lookup (the high nibble's slot) and after the nibble lookup
// (the low one's), with the nibble's hashes made by a prefetch or not, it
// gives what the context's own slots give.
TEST(HashedContextSet, EvidenceIsThatOfTheNibbleInProgress) {
    const uint32_t bits[3] = {kBits, kBits, kBits};
    const uint32_t hashes[3] = {0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu};
    const uint32_t highNibble = 0xA;
    for (const bool prefetched : {false, true}) {
        SCOPED_TRACE(prefetched ? "prefetched" : "not prefetched");
        test::resetState();
        const ByteHash& byteHash = test::state().byteHash;
        HashedContextSet<3> set(0, bits, kAnyLength);
        // Random states everywhere but in slot 0; each lookup finds its slot
        // behind the front of its bucket, so that it moves to the front.
        std::mt19937 rng(20261226);
        for (int i = 0; i < 3; ++i) {
            for (uint32_t slot = 1; slot < (uint32_t(1) << (kBits - 4)); ++slot)
                for (int k = 0; k < 16; ++k) set[i].table.slots[slot].bytes[k] = uint8_t(rng() % kStateCount);
            const uint32_t extended = hashes[i] ^ (byteHash[0][highNibble] + byteHash[1][hashes[i] & 255]);
            set[i].table.slots[bucketOf(hashes[i]) + 1].bytes[0] = checkOf(hashes[i]);
            set[i].table.slots[bucketOf(extended) + 2].bytes[0] = checkOf(extended);
        }
        const auto expectEvidenceOf = [&](uint32_t half, const char* when) {
            SCOPED_TRACE(when);
            for (int i = 0; i < 3; ++i)
                for (uint32_t nibble = 1; nibble < 16; ++nibble)
                    EXPECT_EQ(set.evidence(i, nibble), set[i].evidenceFor(half, nibble))
                        << "context " << i << ", nibble " << nibble;
        };
        expectEvidenceOf(0, "before any lookup");
        set.lookUp(hashes);
        expectEvidenceOf(0, "after the byte-boundary lookup");
        if (prefetched) set.prefetchNibbles(byteHash, highNibble);
        set.lookUpNibble(byteHash, highNibble);
        expectEvidenceOf(1, "after the nibble lookup");
    }
}

}  // namespace
}  // namespace zundle2
