#include "context/HashedContext.h"

#include <gtest/gtest.h>

#include <optional>

#include "coder/CodingState.h"
#include "context/SharedStateHelpers.h"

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
        initCodingState();  // detaches any buffer, so the history comes after it
        history.emplace();
    }

    // One model step for context ctx: a fresh input, then the context's counts.
    void push(HashedContext& ctx) {
        g_mixer.nInputs = 0;
        g_mixer.add(0, 0);
        ctx.addCounts();
    }

    std::optional<SmallHistory> history;
};

// The byte 0x3C has the high nibble 3. The context is looked up again after
// the fourth bit only, with g_byteHash[0][3] + g_byteHash[1][120] mixed in;
// each bit's state comes from the node of the nibble's bit tree that the bits
// so far lead to: nodes 1, 2, 4, 9 for 0011 and 1, 3, 7, 14 for 1100.
TEST_F(HashedContextTest, LooksUpAgainAtTheNibbleBoundary) {
    // A hash with low byte 120 whose nibble hash falls into another bucket.
    uint32_t h = 0x00000078u;
    while (bucketOf(h) == bucketOf(h ^ (g_byteHash[0][3] + g_byteHash[1][120]))) h += 0x100u;
    const uint32_t second = h ^ (g_byteHash[0][3] + g_byteHash[1][120]);

    HashedContext ctx(kBits);
    ctx.setContext(h);
    EXPECT_EQ(ctx.hash, h);
    EXPECT_EQ(ctx.table.current, bucketOf(h));
    EXPECT_EQ(ctx.table.slots[bucketOf(h)].bytes[0], checkOf(h));

    const uint32_t byte = 0x3C;
    const uint32_t nodes[8] = {1, 2, 4, 9, 1, 3, 7, 14};
    for (uint32_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        push(ctx);
        const uint32_t expectedHash = k < 4 ? h : second;
        const uint32_t slot = bucketOf(expectedHash);
        EXPECT_EQ(ctx.hash, expectedHash);
        EXPECT_EQ(ctx.table.current, slot);
        EXPECT_EQ(ctx.table.slots[slot].bytes[0], checkOf(expectedHash));
        EXPECT_EQ(ctx.pending[k], &ctx.table.slots[slot].bytes[nodes[k]]);
        recordBit((byte >> (7 - k)) & 1);
    }
    EXPECT_EQ(g_lastNibble, 0xCu);
}

// The deferred steps use the bits of c1 in order, bit 7 for pending[0]; a
// state byte named by two entries is stepped twice, in bit order.
TEST_F(HashedContextTest, SetContextStepsThePendingStatesOfTheLastByte) {
    test::recordByte(0xA5);  // 1010 0101
    HashedContext ctx(kBits);
    uint8_t states[8] = {};
    for (int i = 0; i < 8; ++i) ctx.pending[i] = &states[i];
    const Random before = g_random;
    ctx.setContext(0x12345678u);
    const uint8_t expected[8] = {1, 2, 1, 2, 2, 1, 2, 1};  // state 0 after a 1 / after a 0
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(states[i], expected[i]) << "pending[" << i << "]";
        EXPECT_FALSE(ctx.isPending(i));
    }
    EXPECT_EQ(drawsSince(before), 0);
    EXPECT_EQ(ctx.hash, 0x12345678u);
    EXPECT_EQ(ctx.table.current, bucketOf(0x12345678u));

    // (0, 2) after a 1 is (0, 3), then after a 0 it is (1, 1): state 4. The
    // other order would give (1, 2), state 7.
    uint8_t shared = 3;
    ctx.pending[0] = ctx.pending[1] = &shared;
    ctx.setContext(0x12345678u);
    EXPECT_EQ(shared, 4);
}

// Entries that stay empty are skipped; the draws taken are those of the
// states stepped, in bit order.
TEST_F(HashedContextTest, SetContextDrawsOnlyForHighStates) {
    test::recordByte(0xFF);
    HashedContext ctx(kBits);
    uint8_t high = 251, low = 57;
    ctx.pending[2] = &high;
    ctx.pending[5] = &low;
    const Random before = g_random;
    ctx.setContext(1);
    EXPECT_EQ(high, 251);
    EXPECT_EQ(low, g_stateTable[57].next[3]);
    EXPECT_EQ(drawsSince(before), 1);
}

// Two contexts add into one input: (0, 0) + state 1 (0, 4) + state 2 (4, 0).
TEST_F(HashedContextTest, TwoContextsSumIntoOneInput) {
    HashedContext a(kBits), b(kBits);
    a.table.slots[0].bytes[1] = 1;
    b.table.slots[0].bytes[1] = 2;
    g_mixer.add(5, 6);
    g_mixer.add(0, 0);
    a.addCounts();
    b.addCounts();
    EXPECT_EQ(g_mixer.nInputs, 2);
    EXPECT_EQ(g_mixer.n0(0), 5);
    EXPECT_EQ(g_mixer.n1(0), 6);
    EXPECT_EQ(g_mixer.n0(1), 4);
    EXPECT_EQ(g_mixer.n1(1), 4);
}

}  // namespace
}  // namespace zundle2
