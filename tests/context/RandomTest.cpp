#include "context/Random.h"

#include <gtest/gtest.h>

#include "coder/CodingState.h"

namespace zundle2 {
namespace {

TEST(Random, SeedingAndFirstDraws) {
    Random r;
    EXPECT_EQ(r.x[2], 2420867875u);
    EXPECT_EQ(r.x[3], 958840531u);
    EXPECT_EQ(r.next(), 1783309083u);
    EXPECT_EQ(r.next(), 3933255185u);
    EXPECT_EQ(r.next(), 1763322924u);
}

TEST(Random, ByteHashFillAndNextDraw) {
    initCodingState();
    EXPECT_EQ(g_byteHash[7][0], 1783309083u);
    EXPECT_EQ(g_byteHash[7][1], 3933255185u);
    EXPECT_EQ(g_byteHash[0][0], 2735403527u);
    EXPECT_EQ(g_byteHash[1][0], 2782544845u);
    EXPECT_EQ(g_byteHash[0][255], 3610026313u);
    EXPECT_EQ(g_random.index, 13);
    EXPECT_EQ(g_random.next(), 1248379436u);
}

}  // namespace
}  // namespace zundle2
