// The mixer against a plain rendering of its rules: one pass per sum, one
// draw at a time, no padding lanes. Random inputs, with the number of inputs
// changing from bit to bit, so stale inputs in the padding would show.
#include <gtest/gtest.h>

#include <vector>

#include "context/SharedStateHelpers.h"
#include "reference/PlainSteps.h"
#include "reference/ReferenceMixer.h"
#include "mixer/Mixer.h"

namespace zundle2 {
namespace {

using reference::ReferenceMixer;

TEST(MixerReference, SameProbabilitiesWeightsAndDraws) {
    test::resetState();
    test::SmallHistory history;
    Random reference = test::state().random;
    ReferenceMixer plain;
    uint32_t seed = 12345;
    auto rand = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };

    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        // Mostly the program's 18 inputs, sometimes fewer or more; a count
        // mass within the mixer's bound of 32744.
        const uint32_t pick = rand() % 8;
        const size_t n = pick < 5 ? 18 : pick == 5 ? 1 + rand() % 17 : 19 + rand() % 40;
        std::vector<int32_t> n0(n), n1(n);
        const uint32_t cap = 32744 / uint32_t(2 * n);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t kind = rand() % 4;  // silent inputs are common
            n0[i] = kind == 0 ? 0 : int32_t(rand() % (cap + 1));
            n1[i] = kind == 1 ? 0 : int32_t(rand() % (cap + 1));
        }
        for (size_t i = 0; i < n; ++i) plain::add(test::state().mixer, n0[i], n1[i]);
        ASSERT_EQ(test::state().mixer.predict(test::history()), plain.predict(test::history(), n0, n1));
        const uint32_t y = rand() & 1;
        test::state().mixer.update(test::state().random, y);
        plain.update(n0, n1, y, reference);
        ASSERT_EQ(test::state().random.draws(), reference.draws());
        for (int i = 0; i < 16 * 64; ++i) ASSERT_EQ(test::state().mixer.weight(i / 64, i % 64), plain.weights[size_t(i)]) << i;
        test::history().record(y);
    }
}

}  // namespace
}  // namespace zundle2
