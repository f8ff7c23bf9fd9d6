#include "context/History.h"

#include <gtest/gtest.h>

#include "coder/CodingState.h"
#include "coder/Predictor.h"
#include "context/SharedStateHelpers.h"

namespace zundle2 {
namespace {

using test::recordByte;
using test::SmallHistory;

TEST(History, StateOnceTheBufferExists) {
    initCodingState();
    EXPECT_EQ(g_buf, nullptr);
    EXPECT_EQ(g_bufSize, 0u);
    {
        HistoryBuffer buffer(g_level);
        EXPECT_EQ(g_bufSize, 16777216u);
        EXPECT_EQ(c0(), 1u);
        EXPECT_EQ(c1(), 0u);
        EXPECT_EQ(historyByte(2), 0u);
        EXPECT_EQ(historyByte(g_bufSize - 1), 0u);
        EXPECT_EQ(g_pos, 0u);
        EXPECT_EQ(g_bitPos, 0u);
        EXPECT_EQ(g_nibble, 1u);
        EXPECT_EQ(g_lastNibble, 0u);
        EXPECT_EQ(textIndicator(), 0u);
    }
    EXPECT_EQ(g_buf, nullptr);
    EXPECT_EQ(g_bufSize, 0u);
}

TEST(History, RecordsTheBitsOfOneByte) {
    initCodingState();
    SmallHistory history;
    // 0x41 = 0100 0001; after each bit: the partial byte, g_nibble, g_lastNibble.
    struct Step { uint32_t bit, c0, nibble, lastNibble; };
    const Step steps[] = {{0, 2, 2, 0},   {1, 5, 5, 0},   {0, 10, 10, 0}, {0, 20, 1, 4},
                          {0, 40, 2, 4},  {0, 80, 4, 4},  {0, 160, 8, 4}};
    for (uint32_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        recordBit(steps[i].bit);
        EXPECT_EQ(c0(), steps[i].c0);
        EXPECT_EQ(g_bitPos, i + 1);
        EXPECT_EQ(g_nibble, steps[i].nibble);
        EXPECT_EQ(g_lastNibble, steps[i].lastNibble);
        EXPECT_EQ(g_pos, 0u);
    }
    recordBit(1);
    EXPECT_EQ(g_buf[0], 0x41);
    EXPECT_EQ(g_buf[1], 1);
    EXPECT_EQ(g_pos, 1u);
    EXPECT_EQ(g_bitPos, 0u);
    EXPECT_EQ(g_nibble, 1u);
    EXPECT_EQ(g_lastNibble, 1u);
    EXPECT_EQ(g_lastSeen[0x41][0], 0u);
    EXPECT_EQ(c0(), 1u);
    EXPECT_EQ(c1(), 0x41u);
}

TEST(History, PartialByteKeepsItsLeadingOne) {
    initCodingState();
    SmallHistory history;
    recordBit(1);
    recordBit(0);
    recordBit(1);
    EXPECT_EQ(c0(), 13u);
    EXPECT_EQ(historyByte(0), 13u);
    EXPECT_EQ(g_nibble, 13u);
}

TEST(History, LastSeenKeepsFourPositionsPerByte) {
    initCodingState();
    SmallHistory history;
    constexpr uint32_t x = 'x', y = 'y';
    for (uint32_t c : {x, y, x, x, y, x, x}) recordByte(c);
    EXPECT_EQ(g_lastSeen[x][0], 6u);
    EXPECT_EQ(g_lastSeen[x][1], 5u);
    EXPECT_EQ(g_lastSeen[x][2], 3u);
    EXPECT_EQ(g_lastSeen[x][3], 2u);
    EXPECT_EQ(g_lastSeen[y][0], 4u);
    EXPECT_EQ(g_lastSeen[y][1], 1u);
    EXPECT_EQ(g_lastSeen[y][2], 0u);
    EXPECT_EQ(historyByte(3), y);
}

// Text is assumed once the fourth-last space comes after the fourth-last zero
// byte; a space at position 0 counts the same as no space.
TEST(History, TextIndicatorComparesFourthLastSpaceAndZero) {
    initCodingState();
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
        EXPECT_EQ(textIndicator(), steps[i].text);
    }
    EXPECT_EQ(g_lastSeen[32][0], 12u);
    EXPECT_EQ(g_lastSeen[32][3], 9u);
}

TEST(History, PositionsWrapAroundTheBuffer) {
    initCodingState();
    constexpr uint32_t n = 16;
    SmallHistory history(n);
    for (uint32_t i = 0; i + 1 < n; ++i) recordByte(0x80 + i);
    EXPECT_EQ(g_buf[0], 0x80);
    recordByte(0x80 + n - 1);
    EXPECT_EQ(g_pos, n);
    EXPECT_EQ(g_buf[0], 1);  // byte 0 gave way to the new partial byte
    EXPECT_EQ(c0(), 1u);
    EXPECT_EQ(historyByte(n), c0());
    EXPECT_EQ(c1(), 0x80 + n - 1);
    EXPECT_EQ(historyByte(n - 1), 0x81u);
    recordByte(0x33);
    EXPECT_EQ(g_buf[0], 0x33);
    EXPECT_EQ(g_buf[1], 1);
    EXPECT_EQ(g_lastSeen[0x33][0], n);
}

}  // namespace
}  // namespace zundle2
