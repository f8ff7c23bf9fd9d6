#include "models/CharModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "context/SharedStateHelpers.h"

namespace zundle2 {
namespace {

using test::SmallHistory;

// Level 0 keeps the hashed tables small (32 KiB to 256 KiB).
class CharModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::resetState();
        history.emplace();
    }

    // Records one bit and runs the model on it, as the predictor does. The
    // model's six inputs are mixer inputs 1 to 6 (after the bias input); they
    // stay in the mixer until the next bit.
    void code(uint32_t bit) {
        test::state().mixer.nInputs = kFirstInput;
        for (int i = kFirstInput; i < kFirstInput + 6; ++i) test::state().mixer.setPacked(i, 0xFFFFFFFFu);
        test::history().record(bit);
        model.update(test::state());
    }
    static constexpr int kFirstInput = 1;
    void codeByte(uint32_t c) {
        for (int i = 7; i >= 0; --i) code((c >> i) & 1);
    }

    std::optional<SmallHistory> history;
    CharModel model{0};
};

TEST_F(CharModelTest, FirstBitStepsCellZero) {
    code(1);
    EXPECT_EQ(model.order0Table[0], 1);  // state 0 after a 1
    EXPECT_EQ(model.order1Table[0], 1);
    EXPECT_EQ(model.order0State, &model.order0Table[3]);
    EXPECT_EQ(model.order1State, &model.order1Table[3]);  // c1 is still 0
    for (int i = kFirstInput; i < kFirstInput + 6; ++i) {
        EXPECT_EQ(test::state().mixer.n0(i), 0) << "input " << i;
        EXPECT_EQ(test::state().mixer.n1(i), 0) << "input " << i;
    }
}

TEST_F(CharModelTest, OrderHashesAfterTwoBytes) {
    const uint32_t* h0 = test::state().byteHash[0];
    const uint32_t* h1 = test::state().byteHash[1];
    codeByte(0x41);
    EXPECT_EQ(model.orderHashes[0], 0u);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(model.orderHashes[i], h0[0x41] + h1[i]) << "word " << i;
    codeByte(0x42);
    EXPECT_EQ(model.orderHashes[0], 0u);
    EXPECT_EQ(model.orderHashes[1], h0[0x42] + h1[1]);
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(model.orderHashes[i], (h0[0x42] + h1[i]) ^ (h0[0x41] + h1[i - 1])) << "word " << i;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(model.contexts[i].hash, model.orderHashes[i + 2]);
}

// Word i covers exactly the last i bytes, each weighted by its distance.
TEST_F(CharModelTest, OrderHashesCoverTheLastBytes) {
    const std::vector<uint32_t> data = {'t', 'h', 'e', ' ', 'c', 'a', 't', 0, 0xFF, 'e'};
    for (size_t t = 0; t < data.size(); ++t) {
        codeByte(data[t]);
        for (uint32_t i = 1; i < 8; ++i) {
            uint32_t expected = 0;
            for (uint32_t j = 1; j <= i && j <= t + 1; ++j)
                expected ^= test::state().byteHash[0][test::history().byte(j)] + test::state().byteHash[1][i - j + 1];
            EXPECT_EQ(model.orderHashes[i], expected) << "byte " << t << ", word " << i;
        }
    }
}

}  // namespace
}  // namespace zundle2
