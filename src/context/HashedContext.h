// HashedContext.h - maps a context hash to a HashSlot and turns the slot's
// bit-history states into count pairs for the mixer.
// A context is looked up at the byte boundary and again after the fourth bit,
// with the high nibble mixed into its hash. The state bytes that predicted the
// bits of a byte are stepped together at the next byte boundary, in bit order.
// They are found again from the two slots that the lookups settled on and the
// bits of the completed byte: the state for bit i of a nibble sits at the node
// of the nibble's bit tree that the bits before it lead to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "context/HashTable.h"
#include "context/History.h"
#include "context/Random.h"
#include "context/StateTable.h"

namespace zundle2 {

// What the deferred steps of byte c share in every context: the node of the
// nibble's bit tree at which each bit was predicted, and the step table's row
// for each bit's value.
struct ByteSteps {
    explicit ByteSteps(uint32_t c) {
        for (uint32_t i = 0; i < 8; ++i) {
            // Bits 7..4 were predicted at nodes 1, 1b7, 1b7b6, 1b7b6b5 of the
            // high slot, bits 3..0 at nodes 1, 1b3, 1b3b2, 1b3b2b1 of the low one.
            node[i] = i < 4 ? (c | 256) >> (8 - i) : ((c & 15) | 16) >> (8 - i);
            row[i] = g_stepTable[(c >> (7 - i)) & 1];
        }
    }
    uint32_t node[8];
    const StepInfo* row[8];
};

class HashedContext {
public:
    // A context with a table of 2^bits bytes, for a run of at most maxBytes
    // bytes (kAnyLength: a dense table).
    explicit HashedContext(uint32_t bits, uint32_t maxBytes = kAnyLength)
        : table(bits, bucketsFor(maxBytes)),
          nibbleSlots{table.slots[0].bytes, table.slots[0].bytes} {}

    // At a byte boundary: steps the states that predicted the byte just
    // completed (c1, whose ByteSteps are `steps`), then looks up the context
    // with hash h. Every bit of a byte is predicted from this context, except
    // the first bit of the first byte, which comes before any prediction.
    // The steps take their draws from `draw` on and leave it past the last
    // one taken; a model that sets several contexts in a row passes one
    // pointer through all of them (see Random::peek).
    void setContext(uint32_t h, const ByteSteps& steps, const uint32_t*& draw);
    // The two halves of setContext. Contexts of different tables share no
    // state, so a model may step all of its contexts first (see
    // stepContexts) and then look them all up.
    void step(const ByteSteps& steps, const uint32_t*& draw);
    void lookUp(uint32_t h);

    // For every bit: the lookup after the fourth bit (bitPos 4) mixes the
    // high nibble just completed into the hash: its term, the same for every
    // context, is nibbleTerm(byteHash, lastNibble).
    static uint32_t nibbleTerm(const ByteHash& byteHash, uint32_t nibble) { return byteHash[0][nibble]; }
    // The hash of that lookup, the current hash extended by the term.
    uint32_t nibbleHashFor(const ByteHash& byteHash, uint32_t term) const {
        return hash ^ (term + byteHash[1][hash & 255]);
    }
    void lookupNibble(const ByteHash& byteHash, uint32_t term) {
        hash = nibbleHashFor(byteHash, term);
        nibbleSlots[1] = table.find(hash)->bytes;
    }
    // lookUp and lookupNibble for a caller that knows whether the table is
    // compact (see HashTable::findIn). lookUpIn leaves `started` to the
    // caller, which sets it once after the first boundary's lookup (a set
    // does so for all of its contexts at once).
    template <bool kCompact>
    void lookUpIn(uint32_t h) {
        hash = h;
        nibbleSlots[0] = table.findIn<kCompact>(h)->bytes;
    }
    template <bool kCompact>
    void lookupNibbleIn(const ByteHash& byteHash, uint32_t term) {
        lookupNibbleHashIn<kCompact>(nibbleHashFor(byteHash, term));
    }
    // The same with the extended hash already made (see prefetchNibble).
    template <bool kCompact>
    void lookupNibbleHashIn(uint32_t extended) {
        hash = extended;
        nibbleSlots[1] = table.findIn<kCompact>(hash)->bytes;
    }
    // The packed count pair of the state for the next bit, at partial nibble
    // `nibble` (the history's nibble) of the slot of nibble `half` (0: the
    // high nibble, bits 0 to 3; 1: the low one, bits 4 to 7, so bitPos >> 2).
    uint32_t evidenceFor(uint32_t half, uint32_t nibble) const {
        return g_stateEvidence[nibbleSlots[half][nibble]];
    }

    // Before the fourth bit: prefetches the bucket that the lookup after it
    // will need if it mixes in the term `term` (see nibbleTerm), and keeps
    // the extended hash in nibbleHash for that lookup.
    void prefetchNibble(const ByteHash& byteHash, uint32_t term) {
        nibbleHash = nibbleHashFor(byteHash, term);
        table.prefetch(nibbleHash);
    }

    // The most distinct buckets that a run of n bytes looks up: one at every
    // byte boundary, one after every fourth bit, and bucket 0, which holds the
    // states of the first byte's bits until the first boundary; 0 (a dense
    // table) for kAnyLength.
    static uint32_t bucketsFor(uint32_t n) { return n < (uint32_t(1) << 30) ? 2 * n + 2 : 0; }

    uint32_t hash = 0;
    // The hash of the lookup after the fourth bit for the high nibble that
    // the last prefetchNibble was given (its set knows which, and whether
    // it still holds).
    uint32_t nibbleHash = 0;
    HashTable table;
    // The bytes of the slots that predict the high and the low nibble of the
    // current byte, where its states are stepped at the next boundary, even
    // if a later lookup has moved other contents there since.
    uint8_t* nibbleSlots[2];
    // The state that predicted bit 0: node 1 of nibbleSlots[0] once a lookup
    // at a boundary has set `started`; until then `unused`, a state 0 that
    // nothing reads: stepping it once draws nothing, since it lies far below
    // the random states.
    uint8_t* firstState() { return started ? nibbleSlots[0] + 1 : &unused; }
    bool started = false;

private:
    uint8_t unused = 0;
};

inline void HashedContext::step(const ByteSteps& steps, const uint32_t*& draw) {
    for (uint32_t i = 0; i < 8; ++i) {
        uint8_t* p = i == 0 ? firstState() : nibbleSlots[i / 4] + steps.node[i];
        *p = stepStateIn(steps.row[i], *p, draw);
    }
}

inline void HashedContext::lookUp(uint32_t h) {
    hash = h;
    nibbleSlots[0] = table.find(h)->bytes;
    started = true;
}

inline void HashedContext::setContext(uint32_t h, const ByteSteps& steps, const uint32_t*& draw) {
    step(steps, draw);
    lookUp(h);
}

}  // namespace zundle2
