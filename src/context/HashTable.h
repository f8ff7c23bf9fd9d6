// HashTable.h - bucketed slots of bit-history states for hashed contexts.
// A slot is 16 bytes: a check byte and 15 state bytes, one per node of a
// nibble's bit tree. Four slots make a bucket, one aligned 64-byte line. A
// bucket is kept in order of last use; a newcomer replaces the weaker of the
// two least recently used slots.
#pragma once

#include <cstdint>

#include "Compiler.h"
#include "context/StateTable.h"
#include "context/TableMemory.h"

namespace zundle2 {

struct HashSlot {
    uint8_t bytes[16];  // [0] check byte, [k] state for partial nibble k
};
static_assert(sizeof(HashSlot) == 16, "a slot is 16 bytes");

class HashTable {
public:
    // A table of 2^bits bytes (bits >= 6), zero-filled; pages that are never
    // touched are never paid for.
    explicit HashTable(uint32_t bits)
        : slotBits(bits - 4),
          bucketShift(32 - slotBits),
          memory(size_t(1) << bits),
          slots(static_cast<HashSlot*>(memory.data())) {}

    // Settles on the slot of the context with hash h, claiming or replacing a
    // slot if needed, and moves it to the front of its bucket (index current).
    void find(uint32_t h);

    HashSlot& slot(uint32_t i) { return slots[i]; }

    // Asks for the bucket of hash h to be brought into the cache ahead of its find.
    void prefetch(uint32_t h) const { ZUN_PREFETCH(slots + bucketOf(h)); }

    // The first slot of the bucket of hash h: its top slotBits bits, the low
    // two cleared.
    uint32_t bucketOf(uint32_t h) const { return (h >> bucketShift) & ~3u; }

    uint32_t slotBits;
    uint32_t bucketShift;  // 32 - slotBits
    TableMemory memory;
    HashSlot* slots;
    uint32_t current = 0;
};

// Moves slots 0 .. n-1 of a bucket to 1 .. n as whole 16-byte copies.
inline void shiftUp(HashSlot* bucket, uint32_t n) {
    if (n >= 3) bucket[3] = bucket[2];
    if (n >= 2) bucket[2] = bucket[1];
    bucket[1] = bucket[0];
}

inline uint32_t slotPriority(const HashSlot& s) {
    const StateInfo& info = g_stateTable[s.bytes[1]];
    return uint32_t(info.n0) + info.n1;
}

inline void HashTable::find(uint32_t h) {
    const uint8_t chk = uint8_t((h >> 24) ^ h);
    const uint32_t b = bucketOf(h);
    HashSlot* bucket = slots + b;
    current = b;
    for (uint32_t i = 0; i < 4; ++i) {
        HashSlot& s = bucket[i];
        if (s.bytes[0] != chk) {
            if (slotPriority(s) != 0) continue;
            s.bytes[0] = chk;  // claim an empty slot; its states stay as they are
        }
        // Move slot i to the front, the ones before it up by one place.
        if (i != 0) {
            const HashSlot found = s;
            shiftUp(bucket, i);
            bucket[0] = found;
        }
        return;
    }
    // Replace the weaker of the two least recently used slots (the last on a tie).
    shiftUp(bucket, slotPriority(bucket[2]) < slotPriority(bucket[3]) ? 2 : 3);
    bucket[0] = HashSlot{};
    bucket[0].bytes[0] = chk;
}

}  // namespace zundle2
