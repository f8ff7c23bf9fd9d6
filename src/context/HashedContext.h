// HashedContext.h - maps a context hash to a HashSlot and turns the slot's
// bit-history states into count pairs for the mixer.
// A context is looked up at the byte boundary and again after the fourth bit,
// with the high nibble mixed into its hash. The state bytes that predicted the
// bits of a byte are remembered by location and stepped together at the next
// byte boundary, in bit order.
#pragma once

#include <cstdint>

#include "context/HashTable.h"
#include "context/History.h"
#include "context/Random.h"
#include "context/StateTable.h"
#include "mixer/Mixer.h"

namespace zundle2 {

class HashedContext {
public:
    explicit HashedContext(uint32_t bits) : bits(bits), table(bits), slot(table.slots[0].bytes) {}

    // At a byte boundary: steps the states that predicted the byte just
    // completed (c1), then looks up the context with hash h.
    void setContext(uint32_t h);

    // For every bit: after the fourth bit looks up the context extended by the
    // high nibble; then adds the count pair of the state for the next bit to
    // the mixer's last input and remembers where that state lives.
    void addCounts();

    // The work of addCounts without the mixer: returns the count pair that
    // addCounts would add, packed as the mixer keeps it.
    uint32_t select() {
        if (g_bitPos == 4) lookupNibble();
        return evidenceFor(g_bitPos, g_nibble);
    }

    // The two halves of select, for a model that runs them over all its
    // contexts in turn. The lookup after the fourth bit (bitPos 4) mixes the
    // high nibble just completed into the hash.
    void lookupNibble() {
        hash ^= g_byteHash[0][g_lastNibble] + g_byteHash[1][hash & 255];
        find();
    }
    // The packed count pair of the state for the next bit, at bit position
    // bitPos and partial nibble `nibble` (the history's g_bitPos and
    // g_nibble); remembers where the state lives.
    uint32_t evidenceFor(uint32_t bitPos, uint32_t nibble) {
        uint8_t* p = slot + nibble;
        pending[bitPos] = p;
        return g_stateEvidence[*p];
    }

    // After the third bit of a nibble: prefetches the buckets that the lookup
    // after the fourth bit will need, for both values the fourth bit can take.
    void prefetchNibble() const {
        const uint32_t base = (g_nibble - 8) * 2;
        const uint32_t low = g_byteHash[1][hash & 255];
        table.prefetch(hash ^ (g_byteHash[0][base] + low));
        table.prefetch(hash ^ (g_byteHash[0][base + 1] + low));
    }

    uint32_t bits;
    uint32_t hash = 0;
    HashTable table;
    // pending[i]: the state byte that predicted bit i of the current byte,
    // or &unused.
    bool isPending(int i) const { return pending[i] != &unused; }
    uint8_t* pending[8] = {&unused, &unused, &unused, &unused,
                           &unused, &unused, &unused, &unused};

private:
    void find() {
        table.find(hash);
        slot = table.slots[table.current].bytes;
    }

    uint8_t* slot;  // the bytes of the slot that table.find settled on last
    uint8_t unused = 0;
};

inline void HashedContext::setContext(uint32_t h) {
    const uint32_t c = c1();
    // Empty entries point at `unused`, a state 0 that nothing reads: stepping
    // it draws nothing (it stays far below the random states), so all eight
    // steps can run without a test, and it is put back to 0 afterwards.
    const uint32_t* const first = g_random.peek(8);
    const uint32_t* draw = first;
    for (uint32_t i = 0; i < 8; ++i) {
        uint8_t* p = pending[i];
        *p = stepStateFrom(*p, (c >> (7 - i)) & 1, draw);
        pending[i] = &unused;
    }
    unused = 0;
    g_random.consume(int(draw - first));
    hash = h;
    find();
}

inline void HashedContext::addCounts() {
    const uint32_t pair = select();
    g_mixer.addToLast(int32_t(pair & 0xFFFF), int32_t(pair >> 16));
}

}  // namespace zundle2
