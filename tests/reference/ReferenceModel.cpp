// ReferenceModel.cpp - the plain model's steps.
#include "reference/ReferenceModel.h"

#include "coder/Predictor.h"
#include "context/StateTable.h"
#include "models/CharModel.h"
#include "models/SparseModel.h"
#include "reference/PlainSteps.h"

namespace zundle2::reference {

ReferenceModel::ReferenceModel(uint32_t maxBytes)
    : historyCells(size_t(1) << (g_level + 18)), match(g_level, maxBytes) {
    state.history.attach(historyCells.data(), uint32_t(historyCells.size()));
    // Orders 2 to 7: 2^(level + 15), 2^(level + 17), then four of
    // 2^(level + 18) bytes; the nine sparse contexts 2^(level + 15) each.
    for (uint32_t bits : {15u, 17u, 18u, 18u, 18u, 18u})
        charContexts.push_back(std::make_unique<HashedContext>(g_level + bits, maxBytes));
    for (int i = 0; i < 9; ++i) sparseContexts.push_back(std::make_unique<HashedContext>(g_level + 15, maxBytes));
}

ReferenceModel::~ReferenceModel() { state.history.detach(); }

void ReferenceModel::update(uint32_t y) {
    History& h = state.history;
    // 1. The APM learns the bit in the bins that refined the last pr.
    apm.learn(y, apmStretch, apmContext);
    // 2. The mixer learns from the pairs that predicted the bit.
    mixer.update(n0, n1, y, state.random);
    // 3. The history records the bit.
    h.record(y);
    // 4. DefaultModel.
    n0[0] = n1[0] = 1;
    // 5. CharModel.
    charModel(y);
    // 6. MatchModel.
    if (h.bitPos == 0) match.onByteBoundary(h);
    plain::matchVote(match, h, n0[7], n1[7]);
    // 7. SparseModel.
    sparseModel();
    // 8. The call-target model.
    calls.update(state);
    n0[17] = state.mixer.n0(17);
    n1[17] = state.mixer.n1(17);
    // 9. The mixer predicts.
    const int32_t p = mixer.predict(h, n0, n1);
    // 10. The APM refines it.
    apmContext = int32_t(((h.c0() << 2) + (h.c1() >> 6)) * 2 + h.textIndicator());
    apmStretch = g_stretchTable[size_t(p)];
    pr = apm.refine(p, apmStretch, apmContext);
}

void ReferenceModel::charModel(uint32_t y) {
    const History& h = state.history;
    order0[order0At] = stepState(state.random, order0[order0At], y);
    order1[order1At] = stepState(state.random, order1[order1At], y);
    if (h.bitPos == 0) {
        const uint32_t c = h.c1();
        for (int i = 7; i >= 1; --i) orderHashes[i] = CharModel::chained(state.byteHash, c, i, orderHashes[i - 1]);
        for (int i = 0; i < 6; ++i) plain::setContext(*charContexts[size_t(i)], orderHashes[i + 2], h, state.random);
    }
    order0At = h.c0();
    order1At = h.c0() + 256 * h.c1();
    uint32_t pairs[8] = {g_stateEvidence[order0[order0At]], g_stateEvidence[order1[order1At]]};
    for (int i = 0; i < 6; ++i) pairs[2 + i] = plain::select(*charContexts[size_t(i)], h, state.byteHash);
    // Orders 0, 1, 2, 3, then 4 + 5 and 6 + 7 summed.
    for (int i = 0; i < 6; ++i) {
        const uint32_t a = pairs[i < 4 ? i : 2 * i - 4], b = i < 4 ? 0 : pairs[2 * i - 3];
        n0[size_t(1 + i)] = int32_t((a & 0xFFFF) + (b & 0xFFFF));
        n1[size_t(1 + i)] = int32_t((a >> 16) + (b >> 16));
    }
}

void ReferenceModel::sparseModel() {
    const History& h = state.history;
    if (h.bitPos == 0) {
        uint32_t d = h.pos - h.lastSeen[h.c1()][2];
        if (d > 255) d = 255;
        uint32_t hashes[9];
        SparseModel::contextHashes(state.byteHash, hashes, h.c1(), h.byte(2), h.byte(3), h.byte(4), h.byte(5),
                                   h.byte(6), d);
        for (int i = 0; i < 9; ++i) plain::setContext(*sparseContexts[size_t(i)], hashes[i], h, state.random);
    }
    for (int i = 0; i < 9; ++i) {
        const uint32_t pair = plain::select(*sparseContexts[size_t(i)], h, state.byteHash);
        n0[size_t(8 + i)] = int32_t(pair & 0xFFFF);
        n1[size_t(8 + i)] = int32_t(pair >> 16);
    }
}

}  // namespace zundle2::reference
