#include "coder/Predictor.h"

#include <gtest/gtest.h>

#include <memory>

#include "context/SharedStateHelpers.h"
#include "reference/PlainSteps.h"

namespace zundle2 {
namespace {

using test::drawsSince;

class PredictorTest : public ::testing::Test {
protected:
    void SetUp() override {
        predictor = std::make_unique<Predictor>();
    }

    std::unique_ptr<Predictor> predictor;
};

TEST_F(PredictorTest, StartsAtOneHalf) {
    EXPECT_EQ(predictor->pr, 2048);
    EXPECT_EQ(predictor->prStretch, 512);
    EXPECT_EQ(predictor->apmPair, predictor->apm.bins + 16);  // context 0, at stretch 512
    EXPECT_EQ(predictor->state.history.c0(), 1u);
    EXPECT_EQ(predictor->state.history.c1(), 0u);
    EXPECT_EQ(plain::randomIndex(predictor->state.random), 13);  // construction draws nothing
}

// The first bit finds an empty mixer: no weight changes and no draw. The map
// learns it in context 0, bins 16 and 17, which no later bit uses.
TEST_F(PredictorTest, FirstBit) {
    const ApmBin bin16 = predictor->apm.bins[16], bin17 = predictor->apm.bins[17];
    predictor->update(1);
    EXPECT_EQ(plain::randomIndex(predictor->state.random), 13);
    EXPECT_EQ(predictor->apm.bins[16].ones, bin16.ones + 1);
    EXPECT_EQ(predictor->apm.bins[16].total, bin16.total + 1);
    EXPECT_EQ(predictor->apm.bins[17].ones, bin17.ones + 1);
    EXPECT_EQ(predictor->apm.bins[17].total, bin17.total + 1);
    EXPECT_EQ(predictor->apmContext(predictor->state.history), 24);  // c0 = 3, c1 = 0, no text
    EXPECT_EQ(predictor->prStretch, g_stretchTable[size_t(predictor->state.mixer.predict(predictor->state.history))]);
    EXPECT_EQ(predictor->state.mixer.nInputs, 18);
    EXPECT_EQ(predictor->state.mixer.n0(0), 1);  // the bias input comes first
    EXPECT_EQ(predictor->state.mixer.n1(0), 1);
}

// Every bit leaves 18 inputs, and from the second bit on the mixer's update
// takes 20 draws. The byte boundary adds the hashed contexts' draws only for
// states of 208 and up, which a few bytes cannot reach.
TEST_F(PredictorTest, EighteenInputsAndTwentyDrawsPerBit) {
    predictor->update(0);
    const uint8_t data[] = {0x41, 0xE8, 0x00, 0xFF, 0x20};
    int bit = 1;
    for (uint8_t byte : data) {
        for (int i = 7; i >= 0; --i, ++bit) {
            SCOPED_TRACE(testing::Message() << "bit " << bit);
            const Random before = predictor->state.random;
            predictor->update((byte >> i) & 1);
            EXPECT_EQ(drawsSince(before, 64, predictor->state.random), 20);
            EXPECT_EQ(predictor->state.mixer.nInputs, 18);
            EXPECT_GE(predictor->apmContext(predictor->state.history), 8);
            EXPECT_GE(predictor->pr, 0);
            EXPECT_LE(predictor->pr, 4095);
        }
    }
}

}  // namespace
}  // namespace zundle2
