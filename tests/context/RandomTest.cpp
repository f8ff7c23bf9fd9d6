#include "context/Random.h"

#include <gtest/gtest.h>

#include <vector>

#include "context/SharedStateHelpers.h"
#include "reference/PlainSteps.h"

namespace zundle2 {
namespace {

TEST(Random, SeedingAndFirstDraws) {
    Random r;
    EXPECT_EQ(plain::randomWord(r, 2), 2420867875u);
    EXPECT_EQ(plain::randomWord(r, 3), 958840531u);
    EXPECT_EQ(r.next(), 1783309083u);
    EXPECT_EQ(r.next(), 3933255185u);
    EXPECT_EQ(r.next(), 1763322924u);
}

TEST(Random, ByteHashFillAndNextDraw) {
    test::resetState();
    EXPECT_EQ(test::state().byteHash[7][0], 1783309083u);
    EXPECT_EQ(test::state().byteHash[7][1], 3933255185u);
    EXPECT_EQ(test::state().byteHash[0][0], 2735403527u);
    EXPECT_EQ(test::state().byteHash[1][0], 2782544845u);
    EXPECT_EQ(test::state().byteHash[0][255], 3610026313u);
    EXPECT_EQ(plain::randomIndex(test::state().random), 13);
    EXPECT_EQ(test::state().random.next(), 1248379436u);
}

// The draw at index i combines x[i] with the word 31 places on (24 back once
// i reaches 24), and the index wraps from 54 to 0.
TEST(Random, LagAndIndexWrap) {
    test::resetState();
    struct Case { int index, partner; };
    const Case cases[] = {{1, 32}, {23, 54}, {24, 0}, {54, 30}, {0, 31}};
    Random r;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        while ((plain::randomIndex(r) + 1) % 55 != c.index) r.next();
        const uint32_t expected = plain::randomWord(r, c.index) ^ plain::randomWord(r, c.partner);
        EXPECT_EQ(r.next(), expected);
        EXPECT_EQ(plain::randomIndex(r), c.index);
        EXPECT_EQ(plain::randomWord(r, c.index), expected);
    }
}

// Draws taken one at a time, in blocks, or across a refill are one sequence.
TEST(Random, BlocksMatchSingleDraws) {
    Random single, blocks;
    for (int n : {1, 20, 54, 55, 56, 511, 512, 3, 500}) {
        SCOPED_TRACE(n);
        const uint32_t* p = blocks.take(n);
        for (int i = 0; i < n; ++i) ASSERT_EQ(p[i], single.next());
    }
    EXPECT_EQ(blocks.draws(), single.draws());
    for (int k = 0; k < 55; ++k) EXPECT_EQ(plain::randomWord(blocks, k), plain::randomWord(single, k));
}

// Over many refills, taken in blocks of every size and with peeks ahead,
// every draw is the xor of the draws 55 and 24 before it.
TEST(Random, DrawsFollowTheLagsAcrossRefills) {
    Random r;
    std::vector<uint32_t> drawn;
    for (int round = 0; drawn.size() < 4 * size_t(Random::kBlock); ++round) {
        const int n = 1 + (round * 37) % 190;
        r.peek(n + (round % 3) * 100);  // as the mixer peeks past its own draws
        const uint32_t* p = r.take(n);
        drawn.insert(drawn.end(), p, p + n);
        drawn.push_back(r.next());
    }
    for (size_t t = 55; t < drawn.size(); ++t) ASSERT_EQ(drawn[t], drawn[t - 55] ^ drawn[t - 24]) << t;
    EXPECT_EQ(r.draws(), drawn.size());
}

}  // namespace
}  // namespace zundle2
