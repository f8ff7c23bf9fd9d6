// SparseModel.h - predicts from sparse contexts: pairs of earlier bytes that
// skip the bytes between them, and the last byte joined with the distance back
// to an earlier occurrence of its value. Nine hashed contexts, one mixer input
// each.
#pragma once

#include <cstdint>

#include "context/HashedContext.h"
#include "context/History.h"
#include "context/Random.h"
#include "mixer/Mixer.h"
#include "models/Model.h"

namespace zundle2 {

class SparseModel final : public Model {
public:
    explicit SparseModel(uint32_t level);

    void update() override;

    int32_t contextBits;
    HashedContext contexts[9];
};

inline void SparseModel::update() {
    if (g_bitPos == 0) {
        const uint32_t b1 = c1(), b2 = historyByte(2), b3 = historyByte(3);
        const uint32_t b4 = historyByte(4), b5 = historyByte(5), b6 = historyByte(6);
        uint32_t d = g_pos - g_lastSeen[b1][2];
        if (d > 255) d = 255;
        const uint32_t* h0 = g_byteHash[0];
        const uint32_t* h1 = g_byteHash[1];
        const uint32_t* h2 = g_byteHash[2];
        contexts[0].setContext(h0[b1] + h1[b3]);
        contexts[1].setContext(h0[b1] + h1[b4]);
        contexts[2].setContext(h0[b1] + h1[b5]);
        contexts[3].setContext(h0[b1] + h1[b6]);
        contexts[4].setContext(h0[b2] + h1[b3]);
        contexts[5].setContext(h0[b2] + h1[b4]);
        contexts[6].setContext(h0[b3] + h1[b4]);
        contexts[7].setContext(h0[b1] + h1[d]);
        contexts[8].setContext(h0[b1] + h1[b2] + h2[d]);
    }
    for (HashedContext& context : contexts) {
        g_mixer.add(0, 0);
        context.addCounts();
    }
}

}  // namespace zundle2
