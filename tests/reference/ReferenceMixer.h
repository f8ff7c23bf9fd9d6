// ReferenceMixer.h - the mixer's rules rendered plainly: one pass per sum in
// 64-bit arithmetic, one draw at a time, no padding lanes, no deferred
// update. The tests hold the real Mixer to it.
#pragma once

#include <cstdint>
#include <vector>

#include "context/History.h"
#include "context/Random.h"

namespace zundle2::reference {

struct ReferenceMixer {
    std::vector<int32_t> weights = std::vector<int32_t>(16 * 64, 1);
    int32_t selectedSet = 0;

    // P(1) in 0..4095 from the pairs (n0[i], n1[i]), with the weight set
    // chosen by the top three bits of the last byte and the text indicator.
    int32_t predict(const History& history, const std::vector<int32_t>& n0, const std::vector<int32_t>& n1) {
        selectedSet = int32_t((history.c1() >> 5) + 8 * history.textIndicator());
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

    // Learns the bit y from the pairs that predicted it, in the set that
    // predict chose: two draws round the quotients, one per input its step.
    void update(const std::vector<int32_t>& n0, const std::vector<int32_t>& n1, uint32_t y, Random& random) {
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
            const int64_t nw = w[i] + delta;
            w[i] = int32_t(nw < 1 ? 1 : nw > 65535 ? 65535 : nw);
        }
    }
};

}  // namespace zundle2::reference
