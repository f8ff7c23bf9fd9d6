/*
 * Checks the stage that refines a 12-bit probability by context, using bins that count ones out of
 * a total. A stretched probability selects two neighbouring bins of a context; refine turns their
 * counts into an estimate and mixes it with the input, and learn then counts the coded bit in
 * both. The tests go from the constant tables through the initial bins to single steps with known
 * results. Where the coder uses a faster form, it is compared with the plain one over all count
 * pairs a bin can hold.
 */
#include "coder/Apm.h"

#include <gtest/gtest.h>

#include <cmath>

#include "context/SharedStateHelpers.h"

namespace zundle2 {
namespace {

class ApmTest : public ::testing::Test {
protected:
    // Tests with fixed expected values need bins that have learned nothing yet, so the reset comes
    // before every test body.
    void SetUp() override { test::resetState(); }

    static const uint16_t* stretch() { return g_stretchTable.data(); }
    // The bins of one context lie side by side, followed directly by those of the next, and
    // neither index is checked.
    ApmBin& bin(int ctx, int j) { return apm.bins[ctx * Apm::kBins + j]; }

    Apm apm;
};

// The tables computed at compile time equal their definitions evaluated with
// the library's logarithm and a plain division.
TEST_F(ApmTest, CompileTimeTablesMatchTheirDefinitions) {
    for (int i = 0; i < 4096; ++i) {
        // The halves keep the logarithm finite at both ends. Index 0 gives about -64.7, which the
        // clamp lifts to 0, and index 4095 gives about 1088.7, which it lowers to 1023.
        const double v = std::log((i + 0.5) / (4095.5 - i)) * 64.0 + 512.0;
        const int32_t t = int32_t(v);
        ASSERT_EQ(stretch()[i], t < 0 ? 0 : t > 1023 ? 1023 : t) << "index " << i;
    }
    for (uint64_t t = 0; t < 256; ++t) {
        const uint64_t d = 64 * t + 2;
        // This is 2^40 / d rounded up. Then ones * perOne + offset equals (ones * 262144 + 4096) *
        // reciprocal, which is 2^40 times the quotient that the estimate needs.
        const uint64_t reciprocal = ((uint64_t(1) << 40) + d - 1) / d;
        ASSERT_EQ(g_apmDivisors.perOne[t], reciprocal << 18) << "total " << t;
        ASSERT_EQ(g_apmDivisors.offset[t], reciprocal << 12) << "total " << t;
    }
}

TEST_F(ApmTest, StretchTable) {
    struct Case { int i; uint16_t v; };
    const Case cases[] = {{0, 0},      {1, 5},      {2, 38},     {3, 59},     {2047, 511},
                          {2048, 512}, {4093, 985}, {4094, 1018}, {4095, 1023}};
    for (const Case& c : cases) EXPECT_EQ(stretch()[c.i], c.v) << "index " << c.i;
    for (int i = 0; i < 4096; ++i) {
        // Before truncation mirrored entries add up to 1024; dropping both fractions loses one.
        // Indexes 1 and 4094 give 5 + 1018 = 1023.
        ASSERT_EQ(stretch()[i] + stretch()[4095 - i], 1023) << "index " << i;
        if (i > 0) {
            ASSERT_GE(stretch()[i], stretch()[i - 1]) << "index " << i;
        }
    }
}

TEST_F(ApmTest, PriorIsTheSameInEveryContext) {
    struct Case { int j; uint8_t ones, total; };
    const Case cases[] = {{0, 0, 254},  {4, 1, 254},   {5, 1, 197},   {13, 1, 6},
                          {14, 2, 5},   {16, 3, 5},    {18, 5, 6},    {27, 253, 254},
                          {29, 254, 254}, {30, 254, 254}, {31, 254, 254}, {32, 254, 254}};
    for (const Case& c : cases) {
        EXPECT_EQ(bin(0, c.j).ones, c.ones) << "bin " << c.j;
        EXPECT_EQ(bin(0, c.j).total, c.total) << "bin " << c.j;
    }
    for (int ctx = 0; ctx < Apm::kContexts; ++ctx) {
        for (int j = 0; j < Apm::kBins; ++j) {
            const ApmBin b = bin(ctx, j);
            ASSERT_EQ(b.ones, bin(0, j).ones) << "context " << ctx << " bin " << j;
            ASSERT_EQ(b.total, bin(0, j).total) << "context " << ctx << " bin " << j;
            ASSERT_LE(b.ones, b.total);
            ASSERT_GE(b.total, 5);
            // 254 is the largest total a bin may rest at, because learning halves it on reaching
            // 255.
            ASSERT_LE(b.total, 254);
        }
    }
}

// Three parts map, one part mixer, from the initial bins.
TEST_F(ApmTest, RefineFromThePrior) {
    // (3 * 262144 + 4096) / (5 * 64 + 2) is 790528 / 322, or 2455 after truncation.
    EXPECT_EQ(Apm::estimate(ApmBin{3, 5}), 2455);
    struct Case { int32_t p, stretch, refined; };
    // For 2048 the stretch 512 is exactly 16 * 32, so bin 16 with (3, 5) counts alone and gives
    // 2455. The result is (3 * 2455 + 2048) / 4 = 2353.
    const Case cases[] = {{2048, 512, 2353}, {1000, 439, 1279}, {0, 0, 0}, {4095, 1023, 4095}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        ASSERT_EQ(stretch()[c.p], c.stretch);
        for (int ctx : {8, 1000, 2047}) EXPECT_EQ(apm.refine(c.p, c.stretch, ctx), c.refined);
    }
}

// Both bins of the pair learn with full weight; a total that reaches 255 is
// halved with its ones, rounding down.
TEST_F(ApmTest, LearnUpdatesBothBins) {
    struct Case { uint32_t y; ApmBin lo, hi, loAfter, hiAfter; };
    // In the fourth row a 1 takes (254, 254) to (255, 255), halved to (127, 127), and (3, 254) to
    // (4, 255), halved to (2, 127). A total of 254, as in the third row, is not halved yet.
    const Case cases[] = {
        {1, {3, 5}, {5, 6}, {4, 6}, {6, 7}},
        {0, {3, 5}, {5, 6}, {3, 6}, {5, 7}},
        {1, {100, 253}, {0, 253}, {101, 254}, {1, 254}},
        {1, {254, 254}, {3, 254}, {127, 127}, {2, 127}},
        {0, {254, 254}, {3, 254}, {127, 127}, {1, 127}},
        {1, {3, 5}, {200, 254}, {4, 6}, {100, 127}},
    };
    constexpr int kCtx = 77, kStretch = 16 * 32 + 9;  // bins 16 and 17
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bit " << c.y << " on (" << int(c.lo.ones) << ", "
                                        << int(c.lo.total) << ")");
        bin(kCtx, 16) = c.lo;
        bin(kCtx, 17) = c.hi;
        // Copies of the bins on either side of the pair, to show that learning does not reach
        // them.
        const ApmBin below = bin(kCtx, 15), above = bin(kCtx, 18);
        apm.learn(c.y, kStretch, kCtx);
        EXPECT_EQ(bin(kCtx, 16).ones, c.loAfter.ones);
        EXPECT_EQ(bin(kCtx, 16).total, c.loAfter.total);
        EXPECT_EQ(bin(kCtx, 17).ones, c.hiAfter.ones);
        EXPECT_EQ(bin(kCtx, 17).total, c.hiAfter.total);
        EXPECT_EQ(bin(kCtx, 15).total, below.total);
        EXPECT_EQ(bin(kCtx, 18).total, above.total);
    }
}

// The pair's learning in one word against learnBin on each bin, for every
// count pair a bin can hold, beside a neighbour that differs.
TEST_F(ApmTest, PairLearnsAsEachBinAlone) {
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t t = 0; t < 255; ++t)
            for (uint32_t o = 0; o <= t; ++o) {
                // The second bin varies along with the first: (3, 10) is paired with (7, 251).
                // From t - o = 170 its ones would exceed its total, so the next line limits them.
                ApmBin pair[2] = {{uint8_t(o), uint8_t(t)}, {uint8_t(t - o), uint8_t(254 - (t - o) / 2)}};
                if (pair[1].ones > pair[1].total) pair[1].ones = pair[1].total;
                ApmBin plain[2] = {pair[0], pair[1]};
                Apm::learn(y, pair);
                Apm::learnBin(plain[0], y);
                Apm::learnBin(plain[1], y);
                for (int k = 0; k < 2; ++k) {
                    ASSERT_EQ(pair[k].ones, plain[k].ones) << "bit " << y << ", (" << o << ", " << t << "), bin " << k;
                    ASSERT_EQ(pair[k].total, plain[k].total) << "bit " << y << ", (" << o << ", " << t << "), bin " << k;
                }
            }
}

// The top of the scale uses the context's last two bins and nothing beyond.
TEST_F(ApmTest, TopStretchStaysInItsContext) {
    // Stretch 1023 is 31 * 32 + 31, which selects bins 31 and 32. One bin further would already be
    // bin 0 of context 101, hence this copy.
    const ApmBin nextContext = bin(101, 0);
    apm.learn(0, 1023, 100);
    EXPECT_EQ(bin(100, 31).total, 127);  // (254, 254) + 0 reaches 255
    EXPECT_EQ(bin(100, 32).total, 127);
    EXPECT_EQ(bin(101, 0).ones, nextContext.ones);
    EXPECT_EQ(bin(101, 0).total, nextContext.total);
}

// The estimate multiplies by a reciprocal instead of dividing: it must equal
// the division for every count pair a bin can hold.
TEST_F(ApmTest, EstimateEqualsTheDivisionForEveryCountPair) {
    for (uint32_t total = 0; total <= 254; ++total)
        for (uint32_t ones = 0; ones <= total; ++ones) {
            // The added terms keep the divisor above zero: an empty bin gives 4096 / 2 = 2048, the
            // middle of the scale, and (254, 254) gives 4095, its top.
            const int32_t divided = int32_t((ones * 262144 + 4096) / (total * 64 + 2));
            ASSERT_EQ(Apm::estimate(ApmBin{uint8_t(ones), uint8_t(total)}), divided)
                << "ones " << ones << ", total " << total;
        }
}

}  // namespace
}  // namespace zundle2
