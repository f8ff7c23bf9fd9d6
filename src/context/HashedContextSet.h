// HashedContextSet.h - a model's hashed contexts, worked as one set: the
// byte boundary's deferred steps within one window of draws, the lookups
// unrolled, the prefetches and the evidence for the mixer. CharModel and
// SparseModel each hold one.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "Compiler.h"
#include "context/DeferredSteps.h"
#include "context/HashedContext.h"
#include "context/Random.h"

namespace zundle2 {

template <int n>
class HashedContextSet {
public:
    // Context i with a table of 2^(level + bits[i]) bytes, for a run of at
    // most maxBytes bytes (kAnyLength: dense tables).
    HashedContextSet(uint32_t level, const uint32_t (&bits)[n], uint32_t maxBytes)
        : HashedContextSet(level, bits, maxBytes, std::make_index_sequence<n>()) {}

    HashedContext& operator[](int i) { return contexts[i]; }
    const HashedContext& operator[](int i) const { return contexts[i]; }

    // At a byte boundary: steps the states that predicted byte c in every
    // context, in order, with the draws of the run's generator (see
    // stepContexts; `vectors` is the run's choice of paths).
    void step(Random& random, uint32_t c, bool vectors) {
        const uint32_t* const first = random.peek(8 * n);
        const uint32_t* draw = first;
        stepContexts<n, 0>(contexts, contexts + n, c, draw, vectors);
        random.consume(int(draw - first));
    }
    // The same for this set and then `next`, in one call: their steps share
    // the loads of byte c's lanes and of the step tables, and one window of
    // draws. The two sets are looked up at the same boundaries.
    template <int m>
    void stepWith(HashedContextSet<m>& next, Random& random, uint32_t c, bool vectors) {
        const uint32_t* const first = random.peek(8 * (n + m));
        const uint32_t* draw = first;
        stepContexts<n, m>(contexts, next.contexts, c, draw, vectors);
        random.consume(int(draw - first));
    }

    // At a byte boundary: context i looks up hashes[i]. After the fourth
    // bit: every context looks up its slot for the low nibble, the high
    // nibble `lastNibble` mixed in. Both loops are unrolled, so that every
    // context's lookup has branches of its own: whether its slot is found in
    // front is a habit of each context (the short ones nearly always, the
    // long ones often not), which one shared branch cannot learn. The
    // tables of a set are all dense or all compact (a short run's), which
    // is tested once for the set; the compact lookups are out of line.
    void lookUp(const uint32_t* hashes) {
        prefetchedNibble = kNoNibble;
        if (!contexts[0].started) start();
        if (compact) return lookUpCompact(hashes);
        static_assert(n <= 9, "the unroll count below covers the set");
#pragma GCC unroll 9
        for (int i = 0; i < n; ++i) {
            contexts[i].template lookUpIn<false>(hashes[i]);
            keep(i, contexts[i].nibbleSlots[0]);
        }
    }
    void lookUpNibble(const ByteHash& byteHash, uint32_t lastNibble) {
        const uint32_t term = HashedContext::nibbleTerm(byteHash, lastNibble);
        const bool prefetched = lastNibble == prefetchedNibble;
        prefetchedNibble = kNoNibble;
        if (compact) return lookUpNibbleCompact(byteHash, term);
        // The extended hashes that the prefetch for this nibble made, or
        // made here.
        if (prefetched) {
#pragma GCC unroll 9
            for (int i = 0; i < n; ++i) {
                contexts[i].template lookupNibbleHashIn<false>(contexts[i].nibbleHash);
                keep(i, contexts[i].nibbleSlots[1]);
            }
        } else {
#pragma GCC unroll 9
            for (int i = 0; i < n; ++i) {
                contexts[i].template lookupNibbleIn<false>(byteHash, term);
                keep(i, contexts[i].nibbleSlots[1]);
            }
        }
    }

    // The packed count pair of context i for the next bit, at partial nibble
    // `nibble` (the history's nibble): HashedContext::evidenceFor of the
    // nibble in progress, from the copy of its slot.
    uint32_t evidence(int i, uint32_t nibble) const { return g_stateEvidence[current[i].bytes[nibble]]; }

    // Before the fourth bit: the buckets that the nibble lookups will need
    // if the high nibble is `nibble`. Before a byte's end: the buckets that
    // the lookups of hashes[i] will need.
    // The nibble prefetch keeps the hashes it makes for the lookups after
    // the fourth bit, until the next lookup of either kind.
    // The hashes are made one context at a time. (Made eight at a time with
    // AVX2 gathers, they took 6 instructions a bit fewer but more time: the
    // gathers and the prefetches behind them ran at about 0.4 instructions
    // a cycle.)
    void prefetchNibbles(const ByteHash& byteHash, uint32_t nibble) {
        const uint32_t term = HashedContext::nibbleTerm(byteHash, nibble);
        for (int i = 0; i < n; ++i) contexts[i].prefetchNibble(byteHash, term);
        prefetchedNibble = nibble;
    }
    void prefetch(const uint32_t* hashes) const {
        for (int i = 0; i < n; ++i) contexts[i].table.prefetch(hashes[i]);
    }

private:
    template <int>
    friend class HashedContextSet;

    template <size_t... i>
    HashedContextSet(uint32_t level, const uint32_t (&bits)[n], uint32_t maxBytes, std::index_sequence<i...>)
        : contexts{HashedContext(level + bits[i], maxBytes)...}, compact(contexts[0].table.compact()) {
        for (int k = 0; k < n; ++k) assert(contexts[k].table.compact() == compact);
    }

    // At the first boundary: from now on every context's first state is in
    // its slot (see HashedContext::firstState).
    ZUN_NOINLINE void start() {
        for (int i = 0; i < n; ++i) contexts[i].started = true;
    }
    ZUN_NOINLINE void lookUpCompact(const uint32_t* hashes) {
        for (int i = 0; i < n; ++i) {
            contexts[i].template lookUpIn<true>(hashes[i]);
            keep(i, contexts[i].nibbleSlots[0]);
        }
    }
    ZUN_NOINLINE void lookUpNibbleCompact(const ByteHash& byteHash, uint32_t term) {
        for (int i = 0; i < n; ++i) {
            contexts[i].template lookupNibbleIn<true>(byteHash, term);
            keep(i, contexts[i].nibbleSlots[1]);
        }
    }

    // Copies the slot that context i predicts the nibble in progress from.
    // Its states change only at the next byte boundary, after the nibble's
    // last bit, so the copy holds them for every bit of the nibble; the bits
    // then read every context's state at a fixed place in this set, without
    // going through the slot pointers.
    void keep(int i, const uint8_t* slot) { std::memcpy(current[i].bytes, slot, sizeof(HashSlot)); }

    HashedContext contexts[n];
    // The slots of the nibble in progress, as they were at its lookup (see
    // keep); before the first lookup, all zero as slot 0 is.
    HashSlot current[n] = {};
    bool compact;
    // The high nibble whose extended hashes the contexts' nibbleHash holds,
    // made from their current hashes; kNoNibble when none.
    static constexpr uint32_t kNoNibble = 16;
    uint32_t prefetchedNibble = kNoNibble;
};

}  // namespace zundle2
