/*
 * Checks the table of bit-history states, in which a state stands for a pair of zero and one
 * counts, and the two functions that move from state to state. Literal rows pin the numbers for
 * chosen states, while the tests after them check rules over the whole table: numbering order,
 * packed evidence and the symmetry of zeros and ones. The stepping tests then fix the random draw,
 * take a step, and compare both the state reached and the number of draws used. The branch-free
 * step is checked against stepState, so it relies on stepState being pinned by its own cases.
 */
#include "context/StateTable.h"

#include <gtest/gtest.h>

#include "context/SharedStateHelpers.h"

namespace zundle2 {
namespace {

using test::drawsSince;
using test::forceDraws;

// Climbing thresholds by the count that climbs.
constexpr uint32_t A = 0xFFFFFFFFu;  // counts 0..39: always
// A draw below the threshold climbs, so the chance is about threshold / 2^32, here 1/4. The count
// then jumps by 4 (40 to 44, 44 to 48), so it still grows by about one per matching bit on
// average.
constexpr uint32_t B = 0x3FFFFFFFu;  // 40, 44
// About 1 in 8, matching the jumps of 8 from 48 to 56 and from 56 to 64.
constexpr uint32_t C = 0x1FFFFFFFu;  // 48, 56
// About 1 in 32, matching the jumps of 32 from 64 up to 224.
constexpr uint32_t D = 0x07FFFFFFu;  // 64..192
// 2^32 / 31 rounded down, because the last jump, from 224 to 255, is 31 and not 32.
constexpr uint32_t E = 0x08421084u;  // 224
// No unsigned draw is below 0, so a count of 255 stays put; the rows also give the same state for
// both outcomes.
constexpr uint32_t Z = 0;            // 255: never

// One expected table entry, written out by hand so that the check does not depend on the code that
// builds the table.
struct Row {
    uint32_t state;
    CountPair counts;
    // Evidence derived from the counts. If both are nonzero, each is divided by the smaller,
    // rounding down: (3,7) gives 1 and 2. If one is zero, the other is multiplied by 4: (0,10)
    // gives 0 and 40.
    uint32_t n0, n1;
    // Indexed by 2 * bit + climbed. State 3, counts (0,2), goes on a zero bit to 1 (0,1) or 4
    // (1,1), the opposing count dropping either way, and on a one bit to 3 (no change) or 6 (0,3).
    uint32_t next[4];
    // Thresholds for a zero bit and for a one bit. They decide the step only from state 208 on;
    // lower states climb without a draw.
    uint32_t thr0, thr1;
};

// Rows spread over every region of the table: all pairs of small sums, the
// regions where the smaller count is capped, and every state from 205 on.
const Row kRows[] = {
        {  0, {0,0}, 0, 0, {0, 2, 0, 1}, A, A},
        {  1, {0,1}, 0, 4, {1, 4, 1, 3}, A, A},
        {  2, {1,0}, 4, 0, {2, 5, 2, 4}, A, A},
        {  3, {0,2}, 0, 8, {1, 4, 3, 6}, A, A},
        {  4, {1,1}, 1, 1, {4, 8, 4, 7}, A, A},
        {  5, {2,0}, 8, 0, {5, 9, 2, 4}, A, A},
        {  6, {0,3}, 0, 12, {1, 4, 6, 10}, A, A},
        {  7, {1,2}, 1, 2, {4, 8, 7, 11}, A, A},
        {  8, {2,1}, 2, 1, {8, 13, 4, 7}, A, A},
        {  9, {3,0}, 12, 0, {9, 14, 2, 4}, A, A},
        { 10, {0,4}, 0, 16, {3, 7, 10, 15}, A, A},
        { 11, {1,3}, 1, 3, {4, 8, 11, 16}, A, A},
        { 12, {2,2}, 1, 1, {8, 13, 7, 11}, A, A},
        { 13, {3,1}, 3, 1, {13, 19, 4, 7}, A, A},
        { 14, {4,0}, 16, 0, {14, 20, 5, 8}, A, A},
        { 55, {0,10}, 0, 40, {15, 22, 55, 63}, A, A},
        { 56, {1,9}, 1, 9, {16, 23, 56, 64}, A, A},
        { 57, {2,8}, 1, 4, {23, 31, 46, 56}, A, A},
        { 58, {3,7}, 1, 2, {24, 32, 37, 46}, A, A},
        { 59, {7,3}, 2, 1, {43, 53, 24, 31}, A, A},
        { 60, {8,2}, 4, 1, {53, 61, 25, 32}, A, A},
        { 61, {9,1}, 9, 1, {61, 69, 19, 25}, A, A},
        { 62, {10,0}, 40, 0, {62, 70, 20, 26}, A, A},
        {111, {0,18}, 0, 72, {45, 56, 111, 115}, A, A},
        {112, {1,17}, 1, 17, {46, 57, 112, 116}, A, A},
        {113, {17,1}, 17, 1, {113, 119, 53, 60}, A, A},
        {114, {18,0}, 72, 0, {114, 120, 54, 61}, A, A},
        {115, {0,19}, 0, 76, {45, 56, 115, 121}, A, A},
        {116, {1,18}, 1, 18, {56, 65, 116, 122}, A, A},
        {117, {2,17}, 1, 8, {57, 66, 112, 116}, A, A},
        {118, {17,2}, 8, 1, {113, 119, 60, 67}, A, A},
        {145, {0,24}, 0, 96, {71, 80, 145, 149}, A, A},
        {146, {1,23}, 1, 23, {72, 81, 146, 150}, A, A},
        {147, {23,1}, 23, 1, {147, 151, 77, 84}, A, A},
        {148, {24,0}, 96, 0, {148, 152, 78, 85}, A, A},
        {205, {0,39}, 0, 156, {71, 80, 205, 209}, A, A},
        {206, {1,38}, 1, 38, {80, 89, 206, 210}, A, A},
        {207, {38,1}, 38, 1, {207, 211, 85, 90}, A, A},
        {208, {39,0}, 156, 0, {208, 212, 78, 85}, A, A},
        {209, {0,40}, 0, 160, {71, 80, 209, 215}, A, B},
        {210, {1,39}, 1, 39, {80, 89, 210, 213}, A, A},
        {211, {39,1}, 39, 1, {211, 214, 85, 90}, A, A},
        {212, {40,0}, 160, 0, {212, 216, 78, 85}, B, A},
        {213, {1,40}, 1, 40, {80, 89, 213, 217}, A, B},
        {214, {40,1}, 40, 1, {214, 218, 85, 90}, B, A},
        {215, {0,44}, 0, 176, {71, 80, 215, 219}, A, B},
        {216, {44,0}, 176, 0, {216, 220, 78, 85}, B, A},
        {217, {1,44}, 1, 44, {80, 89, 217, 221}, A, B},
        {218, {44,1}, 44, 1, {218, 222, 85, 90}, B, A},
        {219, {0,48}, 0, 192, {71, 80, 219, 223}, A, C},
        {220, {48,0}, 192, 0, {220, 224, 78, 85}, C, A},
        {221, {1,48}, 1, 48, {80, 89, 221, 225}, A, C},
        {222, {48,1}, 48, 1, {222, 226, 85, 90}, C, A},
        {223, {0,56}, 0, 224, {79, 88, 223, 227}, A, C},
        {224, {56,0}, 224, 0, {224, 228, 86, 91}, C, A},
        {225, {1,56}, 1, 56, {88, 95, 225, 229}, A, C},
        {226, {56,1}, 56, 1, {226, 230, 91, 96}, C, A},
        {227, {0,64}, 0, 256, {87, 94, 227, 231}, A, D},
        {228, {64,0}, 256, 0, {228, 232, 92, 97}, D, A},
        {229, {1,64}, 1, 64, {94, 101, 229, 233}, A, D},
        {230, {64,1}, 64, 1, {230, 234, 97, 102}, D, A},
        {231, {0,96}, 0, 384, {93, 100, 231, 235}, A, D},
        {232, {96,0}, 384, 0, {232, 236, 98, 103}, D, A},
        {233, {1,96}, 1, 96, {100, 107, 233, 237}, A, D},
        {234, {96,1}, 96, 1, {234, 238, 103, 108}, D, A},
        {235, {0,128}, 0, 512, {105, 112, 235, 239}, A, D},
        {236, {128,0}, 512, 0, {236, 240, 110, 113}, D, A},
        {237, {1,128}, 1, 128, {112, 117, 237, 241}, A, D},
        {238, {128,1}, 128, 1, {238, 242, 113, 118}, D, A},
        {239, {0,160}, 0, 640, {111, 116, 239, 243}, A, D},
        {240, {160,0}, 640, 0, {240, 244, 114, 119}, D, A},
        {241, {1,160}, 1, 160, {116, 123, 241, 245}, A, D},
        {242, {160,1}, 160, 1, {242, 246, 119, 124}, D, A},
        {243, {0,192}, 0, 768, {115, 122, 243, 247}, A, D},
        {244, {192,0}, 768, 0, {244, 248, 120, 125}, D, A},
        {245, {1,192}, 1, 192, {122, 129, 245, 249}, A, D},
        {246, {192,1}, 192, 1, {246, 250, 125, 130}, D, A},
        {247, {0,224}, 0, 896, {121, 128, 247, 251}, A, E},
        {248, {224,0}, 896, 0, {248, 252, 126, 131}, E, A},
        {249, {1,224}, 1, 224, {128, 135, 249, 253}, A, E},
        {250, {224,1}, 224, 1, {250, 254, 131, 136}, E, A},
        {251, {0,255}, 0, 1020, {127, 134, 251, 251}, A, Z},
        {252, {255,0}, 1020, 0, {252, 252, 132, 137}, Z, A},
        {253, {1,255}, 1, 255, {134, 141, 253, 253}, A, Z},
        {254, {255,1}, 255, 1, {254, 254, 137, 142}, Z, A},
};

TEST(StateTable, MatchesCheckRows) {
    test::resetState();
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.state);
        const StateInfo& info = g_stateTable[row.state];
        EXPECT_EQ(stateCounts(row.state).zeros, row.counts.zeros);
        EXPECT_EQ(stateCounts(row.state).ones, row.counts.ones);
        EXPECT_EQ(info.n0, row.n0);
        EXPECT_EQ(info.n1, row.n1);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(info.next[k], row.next[k]) << "next[" << k << "]";
        EXPECT_EQ(info.thr0, row.thr0);
        EXPECT_EQ(info.thr1, row.thr1);
    }
}

// The order is strict, so no two states can share a pair; the search for mirrors below relies on
// that. For example, states 3, 4 and 5 hold (0,2), (1,1) and (2,0).
TEST(StateTable, NumberedBySumThenZeros) {
    test::resetState();
    for (uint32_t s = 1; s < uint32_t(kStateCount); ++s) {
        const CountPair a = stateCounts(s - 1), b = stateCounts(s);
        const uint32_t sa = a.zeros + a.ones, sb = b.zeros + b.ones;
        EXPECT_TRUE(sa < sb || (sa == sb && a.zeros < b.zeros)) << "state " << s;
        EXPECT_NE(g_stateTable[s].n0 + g_stateTable[s].n1, 0) << "state " << s;
    }
    // Reached by (255,1), state 254 in the rows above.
    EXPECT_EQ(stateCounts(kStateCount - 1).zeros + stateCounts(kStateCount - 1).ones, 256u);
}

// The packed evidence is the state's pair, and small enough that two packed
// pairs add without a carry from the low half into the high one. Only state 0
// has no evidence at all: the hash table takes a slot whose first state is 0
// for a free one.
TEST(StateTable, PackedEvidence) {
    test::resetState();
    for (uint32_t s = 0; s < uint32_t(kStateCount); ++s) {
        SCOPED_TRACE(s);
        const StateInfo& info = g_stateTable[s];
        // n0 fills the low 16 bits and n1 the high 16, so state 4 with evidence 1 and 1 packs to
        // 0x00010001.
        EXPECT_EQ(g_stateEvidence[s], uint32_t(info.n0) | uint32_t(info.n1) << 16);
        // 1020 is 4 * 255, the largest count with nothing against it. Two such halves add to 2040,
        // far below 65536.
        EXPECT_LE(info.n0, 1020);
        EXPECT_LE(info.n1, 1020);
        EXPECT_EQ(info.n0 + info.n1 == 0, s == 0);
    }
    // Index 255 lies past the last row's state, 254, yet the array must have an entry there, and
    // it must read as no evidence.
    EXPECT_EQ(g_stateEvidence[255], 0u);
}

// Exchanging zeros and ones maps the table onto itself.
TEST(StateTable, MirrorsEveryState) {
    test::resetState();
    uint32_t mirror[kStateCount];
    for (uint32_t s = 0; s < uint32_t(kStateCount); ++s) {
        const CountPair p = stateCounts(s);
        // Not a valid state, so it marks a pair for which the search finds no mirror.
        mirror[s] = uint32_t(kStateCount);
        for (uint32_t m = 0; m < uint32_t(kStateCount); ++m)
            if (stateCounts(m).zeros == p.ones && stateCounts(m).ones == p.zeros) mirror[s] = m;
        // ASSERT rather than EXPECT: it ends the test before the next loop could use the marker as
        // an index into g_stateTable.
        ASSERT_LT(mirror[s], uint32_t(kStateCount)) << "state " << s << " has no mirror";
    }
    // A second loop, because the mirrors of the next states are looked up here and must all be
    // known first.
    for (uint32_t s = 0; s < uint32_t(kStateCount); ++s) {
        SCOPED_TRACE(s);
        const StateInfo& a = g_stateTable[s];
        const StateInfo& b = g_stateTable[mirror[s]];
        EXPECT_EQ(a.n0, b.n1);
        EXPECT_EQ(a.n1, b.n0);
        EXPECT_EQ(a.thr0, b.thr1);
        EXPECT_EQ(a.thr1, b.thr0);
        // Swapping the bit moves an index by 2 and keeps the climbed half. For states 1 and 2,
        // next[1] of state 1 is 4, its own mirror, and next[3] of state 2 is 4 too.
        EXPECT_EQ(mirror[a.next[0]], b.next[2]);
        EXPECT_EQ(mirror[a.next[1]], b.next[3]);
        EXPECT_EQ(mirror[a.next[2]], b.next[0]);
        EXPECT_EQ(mirror[a.next[3]], b.next[1]);
    }
    // Only a state with equal counts is its own mirror, such as 4 with (1,1) and 12 with (2,2).
    for (uint32_t s : {0u, 4u, 12u, 24u, 40u}) EXPECT_EQ(mirror[s], s);
}

// Each case fixes the draw that a random step would see. States below 208
// must neither draw nor look at it (the draw offered is the one that would
// change their result).
TEST(StateTable, StepState) {
    struct Case { uint32_t state, bit, draw, expected; bool draws; };
    // The comparison is strict: in state 209 a draw of B - 1 climbs and B does not. So even
    // threshold A fails for the draw 0xFFFFFFFF, as state 208 shows, and climbing is certain only
    // below 208, where nothing is drawn.
    const Case cases[] = {
        {0, 1, A, 1, false},
        {0, 0, A, 2, false},
        {57, 0, A, 31, false},   // (2, 8) -> (3, 4)
        {57, 1, A, 56, false},   // (2, 8) -> (1, 9)
        {207, 0, A, 211, false},
        {207, 1, A, 90, false},
        {208, 0, 0, 212, true},
        {208, 0, 0xFFFFFFFEu, 212, true},
        {208, 0, 0xFFFFFFFFu, 208, true},
        {208, 1, 0xFFFFFFFFu, 78, true},
        {209, 1, 0, 215, true},  // ones climb from 40 to 44
        {209, 1, B - 1, 215, true},
        {209, 1, B, 209, true},
        {251, 1, 0, 251, true},  // threshold 0: the draw is still taken
        {251, 0, 0xFFFFFFFEu, 134, true},
        {251, 0, 0xFFFFFFFFu, 127, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " bit " << c.bit << " draw "
                                        << c.draw);
        test::resetState();
        forceDraws({c.draw});
        // A copy, not a reference: stepState advances the original, and the draws are counted from
        // this point. It is taken after forceDraws so that the setup is not counted.
        const Random before = test::state().random;
        EXPECT_EQ(stepState(test::state().random, c.state, c.bit), c.expected);
        EXPECT_EQ(drawsSince(before), c.draws ? 1 : 0);
    }
}

// The branch-free step of the deferred updates gives the state and takes the
// draws of stepState, for every state and bit, at the draws around each
// threshold.
TEST(StateTable, BranchFreeStepMatchesStepState) {
    test::resetState();
    for (uint32_t s = 0; s < uint32_t(kStateCount); ++s)
        for (uint32_t bit = 0; bit < 2; ++bit) {
            const uint32_t thr = bit ? g_stateTable[s].thr1 : g_stateTable[s].thr0;
            // Unsigned arithmetic wraps at the ends: for threshold 0, thr - 1 is 0xFFFFFFFF, and
            // for 0xFFFFFFFF, thr + 1 is 0. Those values merely repeat a draw already in the list.
            for (uint32_t r : {0u, thr - 1, thr, thr + 1, 0xFFFFFFFFu}) {
                SCOPED_TRACE(::testing::Message() << "state " << s << ", bit " << bit << ", draw " << r);
                test::forceDraws({r});
                const Random before = test::state().random;
                const uint8_t expected = stepState(test::state().random, s, bit);
                // Counted before the branch-free step runs, so that it covers stepState alone.
                const int expectedDraws = drawsSince(before);
                // stepStateIn reads its draw through this pointer and advances it when one is
                // used. Only one value stands behind it, so a step may take at most one.
                const uint32_t* draw = &r;
                EXPECT_EQ(stepStateIn(g_stepTable[bit], s, draw), expected);
                // The distance moved is the number of draws used, 0 or 1. A mismatch would leave
                // later steps reading different draws even where this state agrees.
                EXPECT_EQ(int(draw - &r), expectedDraws);
            }
        }
}

}  // namespace
}  // namespace zundle2
