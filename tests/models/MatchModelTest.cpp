#include "models/MatchModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "context/SharedStateHelpers.h"

namespace zundle2 {
namespace {

using test::SmallHistory;

TEST(MatchModelStrength, ByMatchLength) {
    test::resetState();
    struct Case { uint32_t length, strength; };
    const Case cases[] = {{1, 0},    {2, 1},      {3, 2},     {10, 25},    {45, 506},
                          {46, 511}, {65535, 511}, {65536, 0}, {65537, 511}};
    for (const Case& c : cases) EXPECT_EQ(MatchModel::strength(c.length), c.strength) << c.length;
}

// Level 0: a table of 2^16 entries.
class MatchModelTest : public ::testing::Test {
protected:
    void SetUp() override { restart(); }

    // The start-up state with a new buffer and a new model.
    void restart() {
        test::resetState();
        history.emplace();
        model = std::make_unique<MatchModel>(0);
    }

    // Records one bit and runs the model; returns its vote, mixer input 7.
    std::pair<int32_t, int32_t> code(uint32_t bit) {
        constexpr int kInput = 7;
        test::state().mixer.nInputs = kInput;
        test::state().mixer.setPacked(kInput, 0xFFFFFFFFu);
        test::history().record(bit);
        model->update(test::state());
        return {test::state().mixer.n0(kInput), test::state().mixer.n1(kInput)};
    }
    std::pair<int32_t, int32_t> codeByte(uint32_t c) {
        std::pair<int32_t, int32_t> last;
        for (int i = 7; i >= 0; --i) last = code((c >> i) & 1);
        return last;
    }

    std::optional<SmallHistory> history;
    std::unique_ptr<MatchModel> model;
};

// The first byte's hashes are below 2^28, so the long hash (c1 + 1) picks
// entry 0, which takes the position 1; there is nothing to follow yet.
TEST_F(MatchModelTest, FirstByte) {
    for (int i = 7; i >= 0; --i) {
        const auto pair = code((0x5A >> i) & 1);
        EXPECT_EQ(pair.first, 0);
        EXPECT_EQ(pair.second, 0);
    }
    EXPECT_EQ(model->matchTable[0], 1u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(model->matchPtr[i], 0u);
}

// A block seen again is followed by one pointer whose agreeing stretch walks
// back to position 0; it votes for the next byte of the block with the
// strength of its length, and expects that byte.
TEST_F(MatchModelTest, RepeatedBlockIsFollowedBackToTheStart) {
    std::vector<uint8_t> block(40);
    uint32_t seed = 12345;
    for (uint8_t& b : block) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 24);
    }
    std::pair<int32_t, int32_t> pair;
    for (int copy = 0; copy < 2; ++copy)
        for (uint8_t b : block) pair = codeByte(b);

    EXPECT_EQ(model->matchPtr[0], 40u);
    EXPECT_EQ(model->matchStart[0], 0u);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(model->matchPtr[i], 0u) << "slot " << i;
    const bool topBit = block[0] >> 7;
    EXPECT_EQ(pair.first, topBit ? 0 : 400);
    EXPECT_EQ(pair.second, topBit ? 400 : 0);
    EXPECT_EQ(model->expectedByte(), block[0]);

    // A wrong first bit drops the pointer at once.
    code(!topBit);
    EXPECT_EQ(model->matchPtr[0], 0u);
    EXPECT_EQ(model->matchStart[0], 0u);
    EXPECT_EQ(model->expectedByte(), -1);
}

// A candidate from the table is taken up only when the byte before it agrees
// with the byte just coded; its stretch then walks back while bytes agree.
// "abcdefgh" is coded first, then every table entry is set to the candidate.
TEST_F(MatchModelTest, CandidateNeedsAnAgreeingByte) {
    struct Case { const char* name; uint32_t cand; uint8_t next; uint32_t ptr, start; };
    const Case cases[] = {
        {"agrees", 3, 'c', 3, 2},        // 'c' at 2 and 8; 'b' and 'h' differ
        {"back to position 0", 1, 'a', 1, 0},
        {"collision", 3, 'z', 0, 0},     // 'c' before the candidate, 'z' coded
        {"empty entry", 0, 'c', 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        for (uint8_t b : {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}) codeByte(b);
        for (uint32_t i = 0; i < (1u << model->tableBits); ++i) model->matchTable[i] = c.cand;
        auto pair = codeByte(c.next);
        EXPECT_EQ(model->matchPtr[0], c.ptr);
        EXPECT_EQ(model->matchStart[0], c.start);
        for (int i = 1; i < 4; ++i) EXPECT_EQ(model->matchPtr[i], 0u) << "slot " << i;
        EXPECT_EQ(pair, std::make_pair(0, 0));  // length 1 votes with strength 0
        if (c.ptr == 0) continue;
        // Coding the predicted byte moves the pointer on: length 2, strength 1.
        pair = codeByte(test::history().buf[c.ptr]);
        EXPECT_EQ(model->matchPtr[0], c.ptr + 1);
        EXPECT_EQ(model->matchStart[0], c.start);
        const uint8_t predicted = test::history().buf[c.ptr + 1];
        const std::pair<int32_t, int32_t> vote =
            predicted >> 7 ? std::make_pair(0, 1) : std::make_pair(1, 0);
        EXPECT_EQ(pair, vote);
        // A byte that differs only in its last bit leaves the pointer where it
        // is, still predicting the same byte.
        pair = codeByte(predicted ^ 1);
        EXPECT_EQ(model->matchPtr[0], c.ptr + 1);
        EXPECT_EQ(model->matchStart[0], c.start);
        EXPECT_EQ(pair, vote);
    }
}

// The prefetches ahead of a byte boundary ask for what it reads: from the
// start of the byte, whatever the byte, the line of its table entry; once
// the byte is known, the cell before the candidate, where the walk back
// begins. A block coded twice takes up candidates in its second copy. At
// the memory level 6, a byte moves the index by one for a quarter of the
// hashes (at level 0 hardly ever).
TEST_F(MatchModelTest, PrefetchesAskForWhatTheBoundaryReads) {
    model = std::make_unique<MatchModel>(6);
    std::vector<uint8_t> block(300);
    uint32_t seed = 777;
    for (uint8_t& b : block) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 24);
    }
    const auto line = [](const void* p) { return reinterpret_cast<uintptr_t>(p) / 64; };
    const History& h = test::history();
    int entriesElsewhere = 0, taken = 0;
    for (int copy = 0; copy < 2; ++copy)
        for (uint8_t b : block) {
            const uintptr_t asked = line(model->nextEntryAt(MatchModel::kMiddleByte));
            for (uint32_t c = 0; c < 256; ++c) {
                const uint32_t i = model->indexOf(MatchModel::nextShort(model->hashShort, c),
                                                  MatchModel::nextLong(model->hashLong, c));
                const uintptr_t at = line(&model->matchTable[i]);
                entriesElsewhere += at != asked;
                EXPECT_TRUE(at + 1 >= asked && at <= asked + 1) << c;
            }
            const uint8_t* const cell = model->candidateCell(h, b);
            const uint32_t freeBefore = model->matchPtr[0] == 0;
            codeByte(b);
            if (freeBefore && model->matchPtr[0] != 0) {
                ++taken;
                EXPECT_EQ(cell, h.buf + ((model->matchPtr[0] - 1) & (h.bufSize - 1))) << taken;
            }
        }
    // Fewer than 1 in 100 of the entries, all next to the line asked for.
    EXPECT_LT(entriesElsewhere, 600 * 256 / 100);
    EXPECT_GT(taken, 0);
}

}  // namespace
}  // namespace zundle2
