#include "mixer/Mixer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "context/SharedStateHelpers.h"
#include "reference/PlainSteps.h"

namespace zundle2 {
namespace {

using test::drawsSince;
using test::forceDraws;
using test::recordByte;
using test::SmallHistory;

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// predict() reads c1 and the text indicator, so every test has a history.
class MixerTest : public ::testing::Test {
protected:
    void SetUp() override { restart(); }

    // Start-up state, then a fresh buffer (resetState detaches any buffer).
    void restart() {
        test::resetState();
        history.emplace();
    }

    static int32_t weightOf(int set, size_t i) { return test::state().mixer.weight(set, int(i)); }
    static void setWeights(int set, const std::vector<int32_t>& weights) {
        for (size_t i = 0; i < weights.size(); ++i) test::state().mixer.setWeight(set, int(i), weights[i]);
    }
    static std::vector<int32_t> weightsOf(int set, size_t n) {
        std::vector<int32_t> w;
        for (size_t i = 0; i < n; ++i) w.push_back(weightOf(set, i));
        return w;
    }

    void push(const Pairs& pairs) {
        for (const auto& p : pairs) plain::add(test::state().mixer, p.first, p.second);
    }

    std::optional<SmallHistory> history;
};

TEST_F(MixerTest, Predict) {
    struct Case { const char* name; std::vector<int32_t> weights; Pairs pairs; int32_t p; };
    const Case cases[] = {
        {"no inputs", {}, {}, 2047},
        {"only empty pairs", {1, 1}, {{0, 0}, {0, 0}}, 2047},
        {"weighted", {3}, {{0, 1}}, 3276},  // d = 4, c = 5
        // The count mass of a bit is at most 32744, so weights make the large sums.
        {"c of 488281 kept", {20, 1}, {{24402, 0}, {1, 238}}, 2},  // reduced it would give 1
        {"reduced to c = d", {20, 1, 1}, {{0, 24413}, {0, 19}, {1, 0}}, 4095},
        {"bias against 8187", {1, 1}, {{1, 1}, {8186, 0}}, 1},
        {"bias against 8188", {1, 1}, {{1, 1}, {8187, 0}}, 0},
        {"weights scale", {2, 1000}, {{1, 1}, {0, 4}}, 4091},  // d = 4003, c = 4006
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::state().mixer.nInputs = 0;
        setWeights(0, c.weights);
        push(c.pairs);
        EXPECT_EQ(test::state().mixer.predict(test::history()), c.p);
        EXPECT_EQ(test::state().mixer.selectedSet, 0);
        EXPECT_EQ(test::state().mixer.nInputs, int32_t(c.pairs.size()));
    }
}

// The set is (c1 >> 5) + 8 * textIndicator; its weights are the ones used.
TEST_F(MixerTest, PredictSelectsTheWeightSet) {
    struct Case { std::vector<uint32_t> bytes; int32_t set; };
    const Case cases[] = {
        {{}, 0},
        {{0x41}, 2},
        {{0xFF}, 7},
        {{' ', ' ', ' ', ' ', ' '}, 9},
        {{' ', ' ', ' ', ' ', ' ', 0xE0}, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        restart();
        for (uint32_t b : c.bytes) recordByte(b);
        setWeights(c.set, {3});
        plain::add(test::state().mixer, 0, 1);
        EXPECT_EQ(test::state().mixer.predict(test::history()), 3276);
        EXPECT_EQ(test::state().mixer.selectedSet, c.set);
    }
}

// Draws are fixed, so each new weight is known exactly. The cases cover the
// quotient of 2^32 - 1 (not 2^32), the rounding of a negative step towards
// minus infinity, both clamps, and a (0, 0) input that keeps its weight even
// with the largest rounding draw.
TEST_F(MixerTest, UpdateWithKnownDraws) {
    struct Case {
        const char* name;
        uint32_t y;
        std::vector<int32_t> weights;
        Pairs pairs;
        std::initializer_list<uint32_t> draws;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"bit 1", 1, {16, 777, 1, 16}, {{1, 1}, {0, 0}, {3, 0}, {10, 3}},
         {0, 0, 152, 255, 0, 0}, {50, 777, 1, 15}},
        {"upper clamp", 1, {10, 65535}, {{1, 1}, {0, 1}}, {1023, 0, 0, 255}, {9, 65535}},
        {"bit 0", 0, {1, 3, 40}, {{1, 1}, {0, 5}, {2, 0}}, {0, 0, 0, 0, 0}, {11, 1, 123}},
    };
    constexpr int32_t kSet = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        setWeights(kSet, c.weights);
        push(c.pairs);
        test::state().mixer.selectedSet = kSet;  // as a predict after a byte 0xA0 would leave it
        forceDraws(c.draws);
        const Random before = test::state().random;
        test::state().mixer.update(test::state().random, c.y);
        EXPECT_EQ(drawsSince(before), int(c.pairs.size()) + 2);
        EXPECT_EQ(test::state().mixer.nInputs, 0);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(weightOf(kSet, i), c.expected[i]) << "weight " << i;
        EXPECT_EQ(weightOf(0, 0), 1);
        EXPECT_EQ(weightOf(kSet, c.pairs.size()), 1);
    }
}

// No draw and no change when either weighted sum is zero; otherwise one draw
// for each side's quotient and one per input.
TEST_F(MixerTest, UpdateDrawCount) {
    Pairs eighteen = {{1, 1}};
    for (int i = 1; i < 18; ++i) eighteen.push_back({i % 3 == 0 ? 0 : i * 7, i % 5 == 0 ? 0 : i});
    struct Case { const char* name; Pairs pairs; int draws; };
    const Case cases[] = {
        {"no inputs", {}, 0},
        {"no evidence for 0", {{0, 5}, {0, 0}}, 0},
        {"no evidence for 1", {{5, 0}}, 0},
        {"bias only", {{1, 1}}, 3},
        {"three inputs", {{1, 1}, {0, 0}, {2, 7}}, 5},
        {"all eighteen", eighteen, 20},
    };
    for (uint32_t y : {0u, 1u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", bit " << y);
            restart();
            push(c.pairs);
            const Random before = test::state().random;
            test::state().mixer.update(test::state().random, y);
            EXPECT_EQ(drawsSince(before), c.draws);
            EXPECT_EQ(test::state().mixer.nInputs, 0);
            if (c.draws == 0) {
                for (size_t i = 0; i < c.pairs.size(); ++i) EXPECT_EQ(weightOf(0, i), 1);
            }
        }
    }
}

// Over many updates with random draws, every weight stays in 1..65535, a
// (0, 0) input never moves, and an input with evidence only against the coded
// bit never gains.
TEST_F(MixerTest, UpdateKeepsWeightsInRange) {
    const Pairs pairs = {{1, 1}, {0, 0}, {0, 900}, {900, 0}, {30, 2}, {0, 0}};
    for (int round = 0; round < 2000; ++round) {
        const uint32_t y = (round / 7) % 2;
        const std::vector<int32_t> old = weightsOf(0, pairs.size());
        push(pairs);
        test::state().mixer.update(test::state().random, y);
        for (size_t i = 0; i < pairs.size(); ++i) {
            const int32_t w = weightOf(0, i);
            ASSERT_GE(w, 1);
            ASSERT_LE(w, 65535);
            if (pairs[i].first == 0 && pairs[i].second == 0) {
                ASSERT_EQ(w, 1) << "input " << i;
            }
            if ((y ? pairs[i].second : pairs[i].first) == 0) {
                ASSERT_LE(w, old[i]) << "input " << i;
            }
        }
    }
}

// The order the predictor runs: the update's draws taken first, other draws
// after them, the next inputs set, then the update and the prediction in one
// call. Against update, the other draws, the inputs and predict in turn: the
// same probabilities, weights and draws, for few inputs and for many (the
// wide lanes), across refills of the generator. Tiny counts make sums around
// 128, where the update leaves the few lanes, and sums of 0, which take no
// draws; a number of inputs that changes from bit to bit moves between the
// few lanes and the wide ones. Weights that start at the bounds, 65535 and
// 1, are held there.
TEST_F(MixerTest, LearnAndPredictMatchesUpdateThenPredict) {
    struct Case { const char* name; int inputs, moreInputs; uint32_t counts; bool bias; int otherDraws; bool nearBounds; };
    const Case cases[] = {
        {"eighteen inputs", 18, 0, 900, true, 5, false},
        {"forty inputs", 40, 0, 900, true, 0, false},
        {"one input", 1, 0, 900, true, 37, false},
        {"tiny counts", 1, 3, 3, false, 2, false},
        {"changing number of inputs", 1, 30, 40, true, 1, false},
        {"at the bounds", 18, 0, 40, true, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One sequence of inputs and bits for both orders.
        std::vector<Pairs> inputs;
        std::vector<uint32_t> bits;
        uint32_t x = 12345;
        const auto next = [&x] { return x = x * 1103515245u + 12345u; };
        for (int round = 0; round < 300; ++round) {
            Pairs pairs;
            if (c.bias) pairs.push_back({1, 1});
            const int n = c.inputs + (c.moreInputs ? int((next() >> 8) % uint32_t(c.moreInputs + 1)) : 0);
            while (int(pairs.size()) < n) {
                next();
                pairs.push_back({int32_t((x >> 8) % c.counts), int32_t((x >> 20) % c.counts)});
            }
            inputs.push_back(pairs);
            bits.push_back((next() >> 30) & 1);
        }
        const auto set = [](const Pairs& pairs) {
            test::state().mixer.nInputs = int32_t(pairs.size());
            for (size_t i = 0; i < pairs.size(); ++i) test::state().mixer.set(int(i), pairs[i].first, pairs[i].second);
        };

        struct Run {
            std::vector<int32_t> p, weights;
            uint32_t otherDraws = 0;
            uint64_t draws = 0;
        };
        const auto run = [&](bool fused) {
            restart();
            if (c.nearBounds)
                for (int s = 0; s < Mixer::kMaxSets; ++s)
                    for (int i = 0; i < Mixer::kMaxInputs; ++i) test::state().mixer.setWeight(s, i, i % 2 ? 1 : 65535);
            Run r;
            set(inputs[0]);
            r.p.push_back(test::state().mixer.predict(test::history()));
            for (size_t k = 1; k < inputs.size(); ++k) {
                if (fused)
                    test::state().mixer.reserveDraws(test::state().random, bits[k], c.otherDraws);
                else
                    test::state().mixer.update(test::state().random, bits[k]);
                for (int d = 0; d < c.otherDraws; ++d) r.otherDraws += test::state().random.next();
                set(inputs[k]);
                r.p.push_back(fused ? test::state().mixer.learnAndPredict(test::history()) : test::state().mixer.predict(test::history()));
            }
            for (int s = 0; s < Mixer::kMaxSets; ++s) {
                const std::vector<int32_t> w = weightsOf(s, Mixer::kMaxInputs);
                r.weights.insert(r.weights.end(), w.begin(), w.end());
            }
            r.draws = test::state().random.draws();
            return r;
        };
        const Run separate = run(false), fused = run(true);
        EXPECT_EQ(fused.p, separate.p);
        EXPECT_EQ(fused.otherDraws, separate.otherDraws);
        EXPECT_EQ(fused.weights, separate.weights);
        EXPECT_EQ(fused.draws, separate.draws);
    }
}

}  // namespace
}  // namespace zundle2
