#include "models/CallTargetModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "context/SharedStateHelpers.h"

namespace zundle2 {
namespace {

using test::SmallHistory;
using Pair = std::pair<int32_t, int32_t>;

class CallTargetModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::resetState();
        history.emplace();
    }

    // Codes `data` bit by bit as the predictor does, running the model after
    // each bit; returns every pair it gave (the last mixer input, 17) that is
    // not (0, 0), keyed by the position and bit of the prediction it is for.
    std::map<std::pair<uint32_t, uint32_t>, Pair> code(const std::vector<uint8_t>& data) {
        std::map<std::pair<uint32_t, uint32_t>, Pair> pushed;
        for (uint8_t c : data) {
            for (int i = 7; i >= 0; --i) {
                test::state().mixer.nInputs = kInput;
                test::state().mixer.setPacked(kInput, 0xFFFFFFFFu);
                test::history().record((c >> i) & 1);
                model.update(test::state());
                const Pair p{test::state().mixer.n0(kInput), test::state().mixer.n1(kInput)};
                if (p != Pair{0, 0}) pushed[{test::history().pos, test::history().bitPos}] = p;
            }
        }
        return pushed;
    }

    static constexpr int kInput = 17;
    std::optional<SmallHistory> history;
    CallTargetModel model;
};

// A call at 100 to 0x298 (displacement 0x234) is learned; a later call at 200
// to the same target (displacement 0x1D0) has its bytes 1, 2 and 3 predicted
// with strengths 1, 4 and 16, and raises the count to 2.
TEST_F(CallTargetModelTest, LearnsATargetAndPredictsALaterCall) {
    std::vector<uint8_t> data(100, 0x11);
    for (uint8_t b : {0xE8, 0x34, 0x02, 0x00, 0x00}) data.push_back(b);
    EXPECT_TRUE(code(data).empty());
    EXPECT_EQ(test::history().pos, 105u);
    for (uint32_t i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(model.callTargets[i].count, i == 0x98 ? 1 : 0);
        EXPECT_EQ(model.callTargets[i].target, i == 0x98 ? 0x298u : 0u);
    }

    std::vector<uint8_t> more(95, 0x11);  // positions 105..199
    for (uint8_t b : {0xE8, 0xD0, 0x01, 0x00, 0x00, 0x11}) more.push_back(b);
    const auto pushed = code(more);

    std::map<std::pair<uint32_t, uint32_t>, Pair> expected;
    for (uint32_t k = 0; k < 8; ++k) {
        expected[{202, k}] = k == 7 ? Pair{0, 1} : Pair{1, 0};  // 0x01, strength 1
        expected[{203, k}] = Pair{4, 0};                        // 0x00, strength 4
        expected[{204, k}] = Pair{16, 0};                       // 0x00, strength 16
    }
    EXPECT_EQ(pushed, expected);
    EXPECT_EQ(model.callTargets[0x98].target, 0x298u);
    EXPECT_EQ(model.callTargets[0x98].count, 2);

    // A call at 300 whose byte 0 (0x6C) leads to the same record, but whose
    // byte 1 (0x02) is not the predicted 0x01: byte 1 is predicted until its
    // first differing bit, byte 2 not at all (it checks byte 1), byte 3 again
    // (it checks only byte 2), until its first bit shows 0xFF instead of 0x00.
    // Its own target 0xFF000398 then replaces the record.
    std::vector<uint8_t> third(94, 0x11);  // positions 206..299
    for (uint8_t b : {0xE8, 0x6C, 0x02, 0x00, 0xFF, 0x11}) third.push_back(b);
    expected.clear();
    for (uint32_t k = 0; k < 7; ++k) expected[{302, k}] = Pair{2, 0};
    expected[{304, 0}] = Pair{32, 0};
    EXPECT_EQ(code(third), expected);
    EXPECT_EQ(model.callTargets[0x98].target, 0xFF000398u);
    EXPECT_EQ(model.callTargets[0x98].count, 1);
}

// A call at position 0 to target T = its displacement is learned at the
// boundary where test::history().pos is 5, in record T & 0xFF.
TEST_F(CallTargetModelTest, LearningRules) {
    struct Case {
        const char* name;
        std::vector<uint8_t> call;
        CallTarget before;
        uint32_t index;
        CallTarget after;
    };
    const Case cases[] = {
        {"new", {0xE8, 0x10, 0x00, 0x00, 0x00}, {0, 0}, 0x10, {0x10, 1}},
        {"seen again", {0xE8, 0x10, 0x00, 0x00, 0x00}, {0x10, 3}, 0x10, {0x10, 4}},
        {"count 255 starts over", {0xE8, 0x10, 0x00, 0x00, 0x00}, {0x10, 255}, 0x10, {0x10, 1}},
        {"other target replaced", {0xE8, 0x10, 0x00, 0x00, 0x00}, {0x7710, 9}, 0x10, {0x10, 1}},
        {"negative", {0xE8, 0xF0, 0xFF, 0xFF, 0xFF}, {0, 0}, 0xF0, {0xFFFFFFF0u, 1}},
        {"too far", {0xE8, 0x10, 0x00, 0x00, 0x01}, {0x10, 3}, 0x10, {0x10, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetState();
        history.emplace();
        model = CallTargetModel();
        model.callTargets[c.index] = c.before;
        code(c.call);
        EXPECT_EQ(test::history().pos, 5u);
        EXPECT_EQ(model.callTargets[c.index].target, c.after.target);
        EXPECT_EQ(model.callTargets[c.index].count, c.after.count);
        int written = 0;
        for (const CallTarget& r : model.callTargets) written += r.count != 0;
        EXPECT_EQ(written, 1);
    }
}

}  // namespace
}  // namespace zundle2
