// CharModel.h - predicts from the preceding bytes at orders 0 to 7.
// Orders 0 and 1 index two direct tables of state bytes and learn every bit at
// once; orders 2 to 7 are hashed contexts that learn a byte at a time. Six
// mixer inputs: orders 0, 1, 2, 3, then 4+5 and 6+7 summed in pairs.
#pragma once

#include <cstdint>
#include <vector>

#include "context/HashedContextSet.h"
#include "context/History.h"
#include "context/Random.h"
#include "context/StateTable.h"
#include "context/TableFaulter.h"
#include "context/TableMemory.h"
#include "mixer/Mixer.h"
#include "models/Model.h"

namespace zundle2 {

class CharModel final : public Model {
public:
    static constexpr int kFirstInput = 1;
    static constexpr int kInputs = 6;
    static constexpr int kHashedContexts = 6;
    // log2 of the table bytes of orders 2 to 7, above the memory level.
    static constexpr uint32_t kContextBits[kHashedContexts] = {15, 17, 18, 18, 18, 18};

    // For a run of at most maxBytes bytes (kAnyLength: dense tables).
    explicit CharModel(uint32_t level, uint32_t maxBytes = kAnyLength);
    CharModel(const CharModel&) = delete;
    CharModel& operator=(const CharModel&) = delete;

    void update(RunState& s) override {
        atBitPos(s.history, [this, &s](auto k) { updateAt<decltype(k)::value>(s); });
    }
    // The step built for kBitPos (see stepFor), in its two halves: stepAt
    // learns the bit and, at a byte boundary, the byte; lookUpAt looks up the
    // slots that begin here and sets the inputs of the hashed contexts. A
    // caller may run other models' steps between them (lookups take no
    // draws), which gives the lines that they load more time to arrive.
    template <uint32_t kBitPos>
    void updateAt(RunState& s) {
        stepAt<kBitPos>(s);
        lookUpAt<kBitPos>(s);
    }
    // Without kOwnSteps, stepAt leaves the deferred steps of the hashed
    // contexts at a byte boundary to its caller, who must run them before
    // any later draw (ModelsHalf runs them together with SparseModel's).
    template <uint32_t kBitPos, bool kOwnSteps = true>
    void stepAt(RunState& s);
    template <uint32_t kBitPos>
    void lookUpAt(RunState& s);

    // The hash of order i once byte c follows the bytes that `shorter` (the
    // hash of order i - 1) covers.
    static uint32_t chained(const ByteHash& byteHash, uint32_t c, int i, uint32_t shorter) {
        return (byteHash[0][c] + byteHash[1][i]) ^ shorter;
    }

    // The hashes that the contexts look up at the end of the byte in
    // progress, if that is c.
    void nextByteHashes(const RunState& s, uint32_t c, uint32_t (&h)[kHashedContexts]) const {
        for (int i = 0; i < kHashedContexts; ++i) h[i] = chained(s.byteHash, c, i + 2, orderHashes[i + 1]);
    }

    // Before the byte's end: prefetches the buckets of the next byte's
    // contexts, if the byte now in progress is c.
    void prefetchNextByte(const RunState& s, uint32_t c) const {
        uint32_t h[kHashedContexts];
        nextByteHashes(s, c, h);
        contexts.prefetch(h);
    }

    // Appends the tables worth faulting in ahead (see TableFaulter): the
    // hashed contexts' (the direct tables are small).
    void listTables(std::vector<TableRange>& ranges) const {
        for (int i = 0; i < kHashedContexts; ++i)
            ranges.push_back({contexts[i].table.memory.data(), contexts[i].table.memory.size()});
    }

    // The direct tables' memory, first, so that it is freed whatever later
    // member fails to be built.
    TableMemory order0Memory{256, PageSize::small};
    TableMemory order1Memory{65536, PageSize::small};
    // Each table beside its current state, not the two tables and the two
    // states side by side: the compiler would then join the two pointer
    // updates into vector operations, which cost more than they save.
    uint8_t* order0Table;   // 256 states, indexed by c0
    uint8_t* order0State;
    uint8_t* order1Table;   // 65536 states, indexed by c0 + 256 * c1
    uint8_t* order1State;
    // The row of order1Table for the current c1, found once a byte rather
    // than on every bit.
    uint8_t* order1Row;
    HashedContextSet<kHashedContexts> contexts;
    uint32_t orderHashes[8] = {};  // [i]: hash of the last i whole bytes
};

template <uint32_t kBitPos, bool kOwnSteps>
ZUN_FORCE_INLINE void CharModel::stepAt(RunState& s) {
    const History& h = s.history;
    const uint32_t y = (kBitPos != 0 ? h.c0() : h.c1()) & 1;
    *order0State = stepState(s.random, *order0State, y);
    *order1State = stepState(s.random, *order1State, y);
    if constexpr (kBitPos == 0) {
        const uint32_t c = h.c1();
        for (int i = 7; i >= 1; --i)
            orderHashes[i] = chained(s.byteHash, c, i, orderHashes[i - 1]);
        if constexpr (kOwnSteps) contexts.step(s.random, c, s.avx2);
        order1Row = &order1Table[256 * c];
    }
    order0State = &order0Table[h.c0()];
    order1State = order1Row + h.c0();

    // Inputs: order 0, order 1, order 2, order 3, orders 4+5, orders 6+7.
    s.mixer.setPacked(kFirstInput, g_stateEvidence[*order0State]);
    s.mixer.setPacked(kFirstInput + 1, g_stateEvidence[*order1State]);
}

template <uint32_t kBitPos>
ZUN_FORCE_INLINE void CharModel::lookUpAt(RunState& s) {
    if constexpr (kBitPos == 0) contexts.lookUp(orderHashes + 2);
    if constexpr (kBitPos == 4) contexts.lookUpNibble(s.byteHash, s.history.lastNibble);
    constexpr int k = kFirstInput;
    const uint32_t nibble = s.history.nibble;
    s.mixer.setPacked(k + 2, contexts.evidence(0, nibble));
    s.mixer.setPacked(k + 3, contexts.evidence(1, nibble));
    // Two packed pairs add as one word: each count is at most 1020, so the
    // low half cannot carry into the high one.
    const auto pairOf = [&](int i) {
        return contexts.evidence(i, nibble) + contexts.evidence(i + 1, nibble);
    };
    s.mixer.setPacked(k + 4, pairOf(2));
    s.mixer.setPacked(k + 5, pairOf(4));
}

}  // namespace zundle2
