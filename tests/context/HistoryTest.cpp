/*
 * Checks how single bits become a byte history, and which views of it follow from each bit. Bits
 * go in through record(), directly or eight at a time through recordByte(), and the tests then
 * read the partial byte, finished bytes, nibbles and last-seen positions. All tests share one
 * history object, so each resets it first and only then attaches a buffer, which detaches itself
 * when it leaves scope.
 */
#include "context/History.h"

#include <gtest/gtest.h>

#include "coder/Predictor.h"
#include "context/SharedStateHelpers.h"

namespace zundle2 {
namespace {

using test::recordByte;
using test::SmallHistory;

TEST(History, StateOnceTheBufferExists) {
    test::resetState();
    EXPECT_EQ(test::history().buf, nullptr);
    EXPECT_EQ(test::history().bufSize, 0u);
    {
        HistoryBuffer buffer(test::history(), g_level);
        EXPECT_EQ(test::history().bufSize, 16777216u);
        EXPECT_EQ(test::history().c0(), 1u);
        EXPECT_EQ(test::history().c1(), 0u);
        EXPECT_EQ(test::history().byte(2), 0u);
        // With pos at 0, looking back bufSize - 1 places wraps round to cell 1, still zero because
        // only cell 0 holds the leading 1.
        EXPECT_EQ(test::history().byte(test::history().bufSize - 1), 0u);
        EXPECT_EQ(test::history().pos, 0u);
        EXPECT_EQ(test::history().bitPos, 0u);
        EXPECT_EQ(test::history().nibble, 1u);
        EXPECT_EQ(test::history().lastNibble, 0u);
        EXPECT_EQ(test::history().textIndicator(), 0u);
    }
    EXPECT_EQ(test::history().buf, nullptr);
    EXPECT_EQ(test::history().bufSize, 0u);
}

TEST(History, RecordsTheBitsOfOneByte) {
    test::resetState();
    SmallHistory history;
    // 0x41 = 0100 0001; after each bit: the partial byte, test::history().nibble, test::history().lastNibble.
    struct Step { uint32_t bit, c0, nibble, lastNibble; };
    // The nibble restarts at 1 after the fourth bit, when 0100 moves to lastNibble as 4, while c0
    // runs on to 20, binary 1 0100.
    const Step steps[] = {{0, 2, 2, 0},   {1, 5, 5, 0},   {0, 10, 10, 0}, {0, 20, 1, 4},
                          {0, 40, 2, 4},  {0, 80, 4, 4},  {0, 160, 8, 4}};
    for (uint32_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        test::history().record(steps[i].bit);
        EXPECT_EQ(test::history().c0(), steps[i].c0);
        EXPECT_EQ(test::history().bitPos, i + 1);
        EXPECT_EQ(test::history().nibble, steps[i].nibble);
        EXPECT_EQ(test::history().lastNibble, steps[i].lastNibble);
        EXPECT_EQ(test::history().pos, 0u);
    }
    // The eighth bit completes the byte: the finished value replaces the partial one in its cell,
    // pos advances, and the next cell is opened with a leading 1.
    test::history().record(1);
    EXPECT_EQ(test::history().buf[0], 0x41);
    EXPECT_EQ(test::history().buf[1], 1);
    EXPECT_EQ(test::history().pos, 1u);
    EXPECT_EQ(test::history().bitPos, 0u);
    EXPECT_EQ(test::history().nibble, 1u);
    EXPECT_EQ(test::history().lastNibble, 1u);
    EXPECT_EQ(test::history().lastSeen[0x41][0], 0u);
    EXPECT_EQ(test::history().c0(), 1u);
    EXPECT_EQ(test::history().c1(), 0x41u);
}

TEST(History, PartialByteKeepsItsLeadingOne) {
    test::resetState();
    SmallHistory history;
    test::history().record(1);
    test::history().record(0);
    test::history().record(1);
    // The leading 1 followed by bits 1, 0, 1 reads 1101, which is 13; it keeps leading zero bits
    // distinct from bits not yet recorded.
    EXPECT_EQ(test::history().c0(), 13u);
    EXPECT_EQ(test::history().byte(0), 13u);
    EXPECT_EQ(test::history().nibble, 13u);
}

TEST(History, LastSeenKeepsFourPositionsPerByte) {
    test::resetState();
    SmallHistory history;
    constexpr uint32_t x = 'x', y = 'y';
    // x lands at positions 0, 2, 3, 5 and 6, so its fifth occurrence pushes position 0 out; y
    // lands at 1 and 4.
    for (uint32_t c : {x, y, x, x, y, x, x}) recordByte(c);
    EXPECT_EQ(test::history().lastSeen[x][0], 6u);
    EXPECT_EQ(test::history().lastSeen[x][1], 5u);
    EXPECT_EQ(test::history().lastSeen[x][2], 3u);
    EXPECT_EQ(test::history().lastSeen[x][3], 2u);
    EXPECT_EQ(test::history().lastSeen[y][0], 4u);
    EXPECT_EQ(test::history().lastSeen[y][1], 1u);
    // An entry never filled reads 0, the same as an occurrence at position 0.
    EXPECT_EQ(test::history().lastSeen[y][2], 0u);
    EXPECT_EQ(test::history().byte(3), y);
}

// Text is assumed once the fourth-last space comes after the fourth-last zero
// byte; a space at position 0 counts the same as no space.
TEST(History, TextIndicatorComparesFourthLastSpaceAndZero) {
    test::resetState();
    SmallHistory history;
    struct Step { uint32_t byte, text; };
    const Step steps[] = {
        {' ', 0}, {' ', 0}, {' ', 0}, {' ', 0},  // spaces at 0..3: [3] is 0
        {' ', 1},                                // space at 4: [3] is 1
        {0, 1},   {0, 1},   {0, 1},              // three zero bytes
        {0, 0},                                  // the fourth: [3] of zero is 5
        {' ', 0}, {' ', 0}, {' ', 0},
        {' ', 1},                                // fourth-last space now at 9
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        SCOPED_TRACE(i);
        recordByte(steps[i].byte);
        EXPECT_EQ(test::history().textIndicator(), steps[i].text);
    }
    EXPECT_EQ(test::history().lastSeen[32][0], 12u);
    EXPECT_EQ(test::history().lastSeen[32][3], 9u);
}

TEST(History, PositionsWrapAroundTheBuffer) {
    test::resetState();
    constexpr uint32_t n = 16;
    SmallHistory history(n);
    // Stops one byte short of a full buffer, because completing the sixteenth byte opens the next
    // partial byte in cell 0.
    for (uint32_t i = 0; i + 1 < n; ++i) recordByte(0x80 + i);
    EXPECT_EQ(test::history().buf[0], 0x80);
    recordByte(0x80 + n - 1);
    EXPECT_EQ(test::history().pos, n);
    EXPECT_EQ(test::history().buf[0], 1);  // byte 0 gave way to the new partial byte
    EXPECT_EQ(test::history().c0(), 1u);
    EXPECT_EQ(test::history().byte(n), test::history().c0());
    EXPECT_EQ(test::history().c1(), 0x80 + n - 1);
    // Position 16 - 15 = 1, now the oldest byte still held.
    EXPECT_EQ(test::history().byte(n - 1), 0x81u);
    recordByte(0x33);
    EXPECT_EQ(test::history().buf[0], 0x33);
    EXPECT_EQ(test::history().buf[1], 1);
    // The recorded position is the unwrapped 16, although the byte itself sits in cell 0.
    EXPECT_EQ(test::history().lastSeen[0x33][0], n);
}

}  // namespace
}  // namespace zundle2
