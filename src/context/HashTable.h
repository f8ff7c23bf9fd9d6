// HashTable.h - bucketed slots of bit-history states for hashed contexts.
// A slot is 16 bytes: a check byte and 15 state bytes, one per node of a
// nibble's bit tree. Four slots make a bucket, one aligned 64-byte line. A
// bucket is kept in order of last use; a newcomer replaces the weaker of the
// two least recently used slots.
//
// A dense table holds every bucket at its place. A compact table, for a run
// that looks up at most a known number of distinct buckets, holds a pool of
// that many buckets and an index from the dense bucket number to a pool
// bucket, handed out in the order of first lookup. A fresh pool bucket is all
// zero, as an untouched dense bucket is, and pool buckets never move, so
// contents and slot pointers follow the dense table exactly; a short run then
// touches a few pages instead of the whole table.
#pragma once

#include <cstdint>
#include <cassert>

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
    // touched are never paid for. maxBuckets 0: dense; otherwise compact, for
    // at most maxBuckets distinct buckets (bucket 0 among them), in small pages.
    explicit HashTable(uint32_t bits, uint32_t maxBuckets = 0)
        : slotBits(bits - 4),
          bucketShift(32 - slotBits),
          poolBuckets(poolSize(bits, maxBuckets)),
          indexBits(indexBitsFor(bits, poolBuckets)),
          prefetchShift(maxBuckets == 0 ? bucketShift - 4 : 29 - indexBits),
          memory(maxBuckets == 0 ? size_t(1) << bits : size_t(poolBuckets) * 64,
                 maxBuckets == 0 ? PageSize::large : PageSize::small),
          indexMemory(maxBuckets == 0 ? 0 : sizeof(IndexEntry) << indexBits, PageSize::small),
          slots(static_cast<HashSlot*>(memory.data())),
          index(static_cast<IndexEntry*>(indexMemory.data())),
          prefetchBase(static_cast<const uint8_t*>(index ? indexMemory.data() : memory.data())) {
        // Dense bucket 0 is pool bucket 0, so that slot 0 is the same slot in
        // both forms before any lookup (see HashedContext).
        if (index) firstSlotOf(0);
    }

    // Settles on the slot of the context with hash h, claiming or replacing a
    // slot if needed, and moves it to the front of its bucket, which it
    // returns.
    HashSlot* find(uint32_t h) { return index ? findIn<true>(h) : findIn<false>(h); }
    // The same for a caller that knows whether the table is compact: a
    // model's tables all are, or none is, so it tests that once for all of
    // them.
    template <bool kCompact>
    HashSlot* findIn(uint32_t h);

    HashSlot& slot(uint32_t i) { return slots[i]; }

    // Asks for the bucket of hash h to be brought into the cache ahead of its
    // find. Any byte of a bucket's line fetches the whole line, so the address
    // is the hash's top bits taken as a byte offset, without masking: slot
    // h >> bucketShift begins at byte (h >> bucketShift) * 16, and
    // h >> (bucketShift - 4) lies in that slot. A compact table fetches the
    // line of the index entry instead: entry h >> (32 - indexBits), of 8
    // bytes, which h >> (29 - indexBits) lies in.
    void prefetch(uint32_t h) const { ZUN_PREFETCH(prefetchAddress(h)); }
    const uint8_t* prefetchAddress(uint32_t h) const { return prefetchBase + (h >> prefetchShift); }

    // The first slot of the bucket of hash h: its top slotBits bits, the low
    // two cleared.
    uint32_t bucketOf(uint32_t h) const { return (h >> bucketShift) & ~3u; }

    bool compact() const { return index != nullptr; }

    // Compact tables: the first pool slot of the dense bucket whose first slot
    // is b, taking the next free pool bucket on the bucket's first lookup.
    uint32_t firstSlotOf(uint32_t b);

    // An index entry: 1 + the dense bucket number (0: free) and the first
    // pool slot given to it.
    struct IndexEntry {
        uint32_t key;
        uint32_t first;
    };

    uint32_t slotBits;
    uint32_t bucketShift;  // 32 - slotBits
    uint32_t poolBuckets;  // compact: the pool's size in buckets
    // Compact: the index has 2^indexBits entries; a bucket's probe starts at
    // the top indexBits bits of its number, which are the hash's top bits.
    uint32_t indexBits;
    uint32_t prefetchShift;         // see prefetch
    uint32_t poolUsed = 0;          // compact: pool buckets handed out
    TableMemory memory;             // the dense table, or the pool
    TableMemory indexMemory;        // compact: the index; dense: none
    HashSlot* slots;                // memory.data()
    IndexEntry* index;              // indexMemory.data(); null when dense
    const uint8_t* prefetchBase;    // dense: slots; compact: the index

private:
    static uint32_t poolSize(uint32_t bits, uint32_t maxBuckets) {
        const uint32_t buckets = uint32_t(1) << (bits - 6);
        return maxBuckets < buckets ? maxBuckets : buckets;
    }
    // At most half full, but no more entries than the table has buckets: then
    // every bucket has its own entry and no probe goes past it.
    static uint32_t indexBitsFor(uint32_t bits, uint32_t poolBuckets) {
        uint32_t b = 0;
        while (b < bits - 6 && (uint64_t(1) << b) < 2 * uint64_t(poolBuckets)) ++b;
        return b;
    }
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

template <bool kCompact>
inline HashSlot* HashTable::findIn(uint32_t h) {
    assert(compact() == kCompact);
    const uint8_t chk = uint8_t((h >> 24) ^ h);
    // Dense: the bucket's byte offset is the hash's top bits shifted into
    // place at once (as in prefetch), its low six bits cleared.
    HashSlot* const bucket =
        kCompact ? slots + firstSlotOf(bucketOf(h))
                 : reinterpret_cast<HashSlot*>(reinterpret_cast<uint8_t*>(slots) + ((h >> prefetchShift) & ~63u));
    for (uint32_t i = 0; i < 4; ++i) {
        HashSlot& s = bucket[i];
        if (s.bytes[0] != chk) {
            // Only state 0 has no counts, so a slot is free exactly when
            // the state of its first bit is 0 (a test checks the table).
            if (s.bytes[1] != 0) continue;
            s.bytes[0] = chk;  // claim an empty slot; its states stay as they are
        }
        // Move slot i to the front, the ones before it up by one place.
        if (i != 0) {
            const HashSlot found = s;
            shiftUp(bucket, i);
            bucket[0] = found;
        }
        return bucket;
    }
    // Replace the weaker of the two least recently used slots (the last on a tie).
    shiftUp(bucket, slotPriority(bucket[2]) < slotPriority(bucket[3]) ? 2 : 3);
    bucket[0] = HashSlot{};
    bucket[0].bytes[0] = chk;
    return bucket;
}

// Out of line, so that the dense path's find keeps its registers.
inline ZUN_NOINLINE uint32_t HashTable::firstSlotOf(uint32_t b) {
    // Dense bucket numbers are the top bits of hashes, so their own top bits
    // spread them over the index; free entries follow in a linear probe.
    const uint32_t number = b >> 2;
    const uint32_t mask = (uint32_t(1) << indexBits) - 1;
    for (uint32_t i = number >> (slotBits - 2 - indexBits);; i = (i + 1) & mask) {
        IndexEntry& e = index[i];
        if (e.key == number + 1) return e.first;
        if (e.key == 0) {
            // A run no longer than the pool was made for never finds it
            // full (a run's length is known before its model is built).
            // Should one do so, its last bucket is shared: never a write
            // past the pool, and never an exception out of the codec.
            assert(poolUsed < poolBuckets && "a compact table looked up more buckets than it holds");
            if (poolUsed == poolBuckets) return (poolBuckets - 1) * 4;
            e.key = number + 1;
            e.first = poolUsed++ * 4;
            return e.first;
        }
    }
}

}  // namespace zundle2
