// SparseModel.h - predicts from sparse contexts: pairs of earlier bytes that
// skip the bytes between them, and the last byte joined with the distance back
// to an earlier occurrence of its value. Nine hashed contexts, one mixer input
// each.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "context/HashedContextSet.h"
#include "context/History.h"
#include "context/Random.h"
#include "context/TableFaulter.h"
#include "mixer/Mixer.h"
#include "models/Model.h"

namespace zundle2 {

class SparseModel final : public Model {
public:
    static constexpr int kFirstInput = 8;
    static constexpr int kInputs = 9;
    static constexpr int kHashedContexts = 9;
    // log2 of each context's table bytes, above the memory level.
    static constexpr uint32_t kContextBits = 15;
    static constexpr uint32_t kSetBits[kHashedContexts] = {kContextBits, kContextBits, kContextBits,
                                                           kContextBits, kContextBits, kContextBits,
                                                           kContextBits, kContextBits, kContextBits};

    // For a run of at most maxBytes bytes (kAnyLength: dense tables).
    explicit SparseModel(uint32_t level, uint32_t maxBytes = kAnyLength);

    void update(RunState& s) override {
        atBitPos(s.history, [this, &s](auto k) { updateAt<decltype(k)::value>(s); });
    }
    // The step built for kBitPos (see stepFor), in two halves as in
    // CharModel: stepAt steps the contexts at a byte boundary, lookUpAt looks
    // up the slots that begin here and sets the inputs.
    template <uint32_t kBitPos>
    void updateAt(RunState& s) {
        stepAt<kBitPos>(s);
        lookUpAt<kBitPos>(s);
    }
    // Without kOwnSteps, as in CharModel, the contexts' deferred steps are
    // left to the caller.
    template <uint32_t kBitPos, bool kOwnSteps = true>
    void stepAt(RunState& s);
    template <uint32_t kBitPos>
    void lookUpAt(RunState& s);

    // The nine context hashes for the byte boundary at which c1 = b1, ...,
    // and the distance d.
    static void contextHashes(const ByteHash& byteHash, uint32_t (&h)[9], uint32_t b1, uint32_t b2, uint32_t b3,
                              uint32_t b4, uint32_t b5, uint32_t b6, uint32_t d) {
        const uint32_t* h0 = byteHash[0];
        const uint32_t* h1 = byteHash[1];
        h[0] = h0[b1] + h1[b3];
        h[1] = h0[b1] + h1[b4];
        h[2] = h0[b1] + h1[b5];
        h[3] = h0[b1] + h1[b6];
        h[4] = h0[b2] + h1[b3];
        h[5] = h0[b2] + h1[b4];
        h[6] = h0[b3] + h1[b4];
        h[7] = h0[b1] + h1[d];
        h[8] = h0[b1] + h1[b2] + byteHash[2][d];
    }

    // The hashes of the byte boundary at which b1 is the last byte: the one
    // just passed (kAhead 0, b1 = c1), or the one at the end of the byte in
    // progress, if that is b1 (kAhead 1: every older byte is then one
    // further back, and b1's occurrence will shift its row of lastSeen).
    template <uint32_t kAhead>
    static void boundaryHashes(const RunState& s, uint32_t b1, uint32_t (&h)[kHashedContexts]) {
        static_assert(kAhead <= 1, "this boundary or the next");
        const History& history = s.history;
        uint32_t d = history.pos + kAhead - history.lastSeen[b1][2 - kAhead];
        if (d > 255) d = 255;
        const uint32_t b2 = kAhead == 1 ? history.c1() : history.byte(2);
        contextHashes(s.byteHash, h, b1, b2, history.byte(3 - kAhead),
                      history.byte(4 - kAhead), history.byte(5 - kAhead), history.byte(6 - kAhead), d);
    }

    // Before the byte's end: prefetches the buckets of the next byte's
    // contexts, if the byte now in progress is c.
    // The hashes are kept for that boundary, should the byte be c.
    void prefetchNextByte(const RunState& s, uint32_t c);

    // Appends the tables worth faulting in ahead (see TableFaulter).
    void listTables(std::vector<TableRange>& ranges) const {
        for (int i = 0; i < kHashedContexts; ++i)
            ranges.push_back({contexts[i].table.memory.data(), contexts[i].table.memory.size()});
    }

    HashedContextSet<kHashedContexts> contexts;
    // The hashes that stepAt found at a byte boundary, for lookUpAt.
    uint32_t nextHashes[9] = {};
    // The hashes of the next boundary that prefetchNextByte found since the
    // last one, and the byte in progress they hold for (kNoByte: none).
    static constexpr uint32_t kNoByte = 256;
    uint32_t aheadByte = kNoByte;
    uint32_t aheadHashes[9] = {};
};

template <uint32_t kBitPos, bool kOwnSteps>
ZUN_FORCE_INLINE void SparseModel::stepAt(RunState& s) {
    if constexpr (kBitPos == 0) {
        const uint32_t c = s.history.c1();
        if (aheadByte == c)
            std::memcpy(nextHashes, aheadHashes, sizeof(nextHashes));
        else
            boundaryHashes<0>(s, c, nextHashes);
        aheadByte = kNoByte;
        if constexpr (kOwnSteps) contexts.step(s.random, c, s.avx2);
    }
}

template <uint32_t kBitPos>
ZUN_FORCE_INLINE void SparseModel::lookUpAt(RunState& s) {
    if constexpr (kBitPos == 0) contexts.lookUp(nextHashes);
    if constexpr (kBitPos == 4) contexts.lookUpNibble(s.byteHash, s.history.lastNibble);
    const uint32_t nibble = s.history.nibble;
    for (int i = 0; i < 9; ++i)
        s.mixer.setPacked(kFirstInput + i, contexts.evidence(i, nibble));
}

inline void SparseModel::prefetchNextByte(const RunState& s, uint32_t c) {
    boundaryHashes<1>(s, c, aheadHashes);
    aheadByte = c;
    contexts.prefetch(aheadHashes);
}

}  // namespace zundle2
