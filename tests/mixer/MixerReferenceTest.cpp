// The mixer against a plain rendering of its rules: one pass per sum, one
// draw at a time, no padding lanes. Random inputs, with the number of inputs
// changing from bit to bit, so stale inputs in the padding would show.
#include <gtest/gtest.h>

#include <vector>

#include "context/SharedStateHelpers.h"
#include "reference/PlainSteps.h"
#include "mixer/Mixer.h"

namespace zundle2 {
namespace {

struct ReferenceMixer {
    std::vector<int32_t> weights = std::vector<int32_t>(16 * 64, 1);
    int32_t selectedSet = 0;

    int32_t predict(const std::vector<int32_t>& n0, const std::vector<int32_t>& n1) {
        selectedSet = int32_t((test::history().c1() >> 5) + 8 * test::history().textIndicator());
        const int32_t* w = &weights[size_t(selectedSet) * 64];
        int64_t d = 1, c = 1;
        for (size_t i = 0; i < n0.size(); ++i) {
            d += int64_t(w[i]) * n1[i];
            c += int64_t(w[i]) * n0[i];
        }
        c += d;
        while (c > 488281) {
            c /= 4;
            d /= 4;
        }
        return int32_t(d * 4095 / c);
    }

    void update(const std::vector<int32_t>& n0, const std::vector<int32_t>& n1, uint32_t y,
                Random& random) {
        int32_t* w = &weights[size_t(selectedSet) * 64];
        uint64_t s0 = 0, s1 = 0;
        for (size_t i = 0; i < n0.size(); ++i) {
            s0 += uint64_t(w[i] + 48) * uint64_t(n0[i]);
            s1 += uint64_t(w[i] + 48) * uint64_t(n1[i]);
        }
        if (s0 == 0 || s1 == 0) return;
        const uint64_t sy = y ? s1 : s0;
        const uint64_t eY = (4294967295u / sy + (random.next() & 1023)) >> 10;
        const uint64_t eT = (4294967295u / (s0 + s1) + (random.next() & 1023)) >> 10;
        for (size_t i = 0; i < n0.size(); ++i) {
            const int64_t m = y ? n1[i] : n0[i];
            const int64_t t = m * int64_t(eY) - int64_t(n0[i] + n1[i]) * int64_t(eT) +
                              int64_t(random.next() & 255);
            const int64_t delta = t >= 0 ? t / 256 : -((-t + 255) / 256);
            int64_t nw = w[i] + delta;
            w[i] = int32_t(nw < 1 ? 1 : nw > 65535 ? 65535 : nw);
        }
    }
};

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
        ASSERT_EQ(test::state().mixer.predict(test::history()), plain.predict(n0, n1));
        const uint32_t y = rand() & 1;
        test::state().mixer.update(test::state().random, y);
        plain.update(n0, n1, y, reference);
        ASSERT_EQ(test::state().random.draws(), reference.draws());
        for (int i = 0; i < 16 * 64; ++i) ASSERT_EQ(test::state().mixer.weights[i], plain.weights[size_t(i)]) << i;
        test::history().record(y);
    }
}

}  // namespace
}  // namespace zundle2
