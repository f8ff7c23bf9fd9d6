#include "context/HashTable.h"

#include <gtest/gtest.h>

#include "context/SharedStateHelpers.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>


namespace zundle2 {
namespace {

// A table of 16 slots (4 buckets); the tests work in the bucket of slots 4..7
// so that a move that strays into a neighbouring bucket shows.
constexpr uint32_t kBits = 8;
constexpr uint32_t kBucket = 4;

// A hash whose top bits select slot `slot` and whose check byte is `chk`.
uint32_t hashFor(uint32_t slot, uint8_t chk) {
    const uint32_t top = slot << (32 - (kBits - 4));
    return top | uint32_t(chk ^ (top >> 24));
}

uint8_t stateWithPriority(uint32_t priority) {
    for (uint32_t s = 0; s < uint32_t(kStateCount); ++s)
        if (uint32_t(g_stateTable[s].n0) + g_stateTable[s].n1 == priority) return uint8_t(s);
    ADD_FAILURE() << "no state of priority " << priority;
    return 0;
}

// An occupied slot: its check byte, a root state, and a tag in its last byte
// that tells the slots apart.
HashSlot makeSlot(uint8_t chk, uint8_t root, uint8_t tag) {
    HashSlot s{};
    s.bytes[0] = chk;
    s.bytes[1] = root;
    s.bytes[15] = tag;
    return s;
}

using Bucket = std::array<HashSlot, 4>;

class HashTableFind : public ::testing::Test {
protected:
    void SetUp() override { test::resetState(); }

    void fill(const Bucket& bucket) {
        for (uint32_t i = 0; i < 4; ++i) table.slot(kBucket + i) = bucket[i];
    }
    // Looks up check byte chk through a hash that points at slot `slot` of the
    // bucket, then compares the bucket with `expected`.
    void expectFind(uint8_t chk, uint32_t slot, const Bucket& expected) {
        EXPECT_EQ(table.find(hashFor(kBucket + slot, chk)), &table.slot(kBucket));
        for (uint32_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const HashSlot& s = table.slot(kBucket + i);
            EXPECT_EQ(std::vector<uint8_t>(s.bytes, s.bytes + 16),
                      std::vector<uint8_t>(expected[i].bytes, expected[i].bytes + 16));
        }
        for (uint32_t i : {3u, 8u}) EXPECT_EQ(table.slot(i).bytes[0], 0) << "slot " << i;
    }

    HashTable table{kBits};
};

TEST_F(HashTableFind, FreshTable) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table.slots) % 64, 0u);
    EXPECT_EQ(table.slotBits, 4u);
    // Check byte 0 matches the empty first slot; nothing is written.
    expectFind(0, 2, Bucket{});
    // Any other check byte claims the first slot by its check byte alone.
    expectFind(0x5A, 3, Bucket{makeSlot(0x5A, 0, 0), {}, {}, {}});
}

TEST_F(HashTableFind, FoundSlotMovesToTheFront) {
    const uint8_t root = stateWithPriority(4);
    const HashSlot p = makeSlot(0x11, root, 1), q = makeSlot(0x22, root, 2),
                   r = makeSlot(0x33, root, 3), s = makeSlot(0x44, root, 4);
    struct Case { uint8_t chk; Bucket expected; };
    const Case cases[] = {
        {0x11, {p, q, r, s}},
        {0x22, {q, p, r, s}},
        {0x33, {r, p, q, s}},
        {0x44, {s, p, q, r}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.chk));
        fill({p, q, r, s});
        expectFind(c.chk, 1, c.expected);
    }
}

// An empty slot (root state 0) is claimed whatever its check byte; its other
// state bytes are kept. The search stops there, even when a later slot holds
// the context.
TEST_F(HashTableFind, ClaimsTheFirstEmptySlot) {
    const uint8_t root = stateWithPriority(8);
    const HashSlot p = makeSlot(0x11, root, 1), q = makeSlot(0x22, root, 2),
                   s = makeSlot(0x44, root, 4);
    HashSlot empty = makeSlot(0x99, 0, 9);
    empty.bytes[2] = 7;
    HashSlot claimedBy55 = empty, claimedBy44 = empty;
    claimedBy55.bytes[0] = 0x55;
    claimedBy44.bytes[0] = 0x44;

    fill({p, q, empty, s});
    expectFind(0x55, 0, {claimedBy55, p, q, s});
    fill({p, empty, q, s});
    expectFind(0x44, 0, {claimedBy44, p, q, s});
}

// With no match and no empty slot, the newcomer goes first and the weaker of
// the two least recently used slots is dropped, the last one on a tie.
TEST_F(HashTableFind, ReplacesTheWeakerOfTheLastTwo) {
    const uint8_t strong = stateWithPriority(20);
    const HashSlot p = makeSlot(0x11, strong, 1), q = makeSlot(0x22, strong, 2);
    const HashSlot fresh = makeSlot(0x66, 0, 0);
    struct Case { uint32_t priorityR, priorityS; bool dropsR; };
    const Case cases[] = {{5, 9, true}, {9, 5, false}, {7, 7, false}, {20, 4, false}, {2, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.priorityR << " vs " << c.priorityS);
        HashSlot r = makeSlot(0x33, stateWithPriority(c.priorityR), 3);
        HashSlot s = makeSlot(0x44, stateWithPriority(c.priorityS), 4);
        for (uint8_t k = 2; k < 15; ++k) r.bytes[k] = s.bytes[k] = k;  // must not leak into the newcomer
        fill({p, q, r, s});
        expectFind(0x66, 2, c.dropsR ? Bucket{fresh, p, q, s} : Bucket{fresh, p, q, r});
    }
}

// A compact table of 64 buckets with room for 3: dense bucket 0 is pool
// bucket 0 from the start; buckets 8 and 9 share a probe start (the top three
// bits of their numbers) and get the next pool buckets in the order of their
// first lookup; a fourth bucket is more than the pool holds.
TEST(CompactHashTable, PoolBucketsInFirstLookupOrder) {
    test::resetState();
    HashTable table(12, 3);
    ASSERT_TRUE(table.compact());
    const auto bucketHash = [](uint32_t number, uint8_t chk) {
        const uint32_t top = number << 26;
        return top | uint32_t(chk ^ (top >> 24));
    };
    struct Case { uint32_t number; uint32_t firstSlot; };
    const Case cases[] = {{9, 4}, {8, 8}, {0, 0}, {9, 4}, {8, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(table.find(bucketHash(c.number, 0x5A)), &table.slots[c.firstSlot]);
        EXPECT_EQ(table.slots[c.firstSlot].bytes[0], 0x5A);
    }
    EXPECT_THROW(table.find(bucketHash(10, 0x5A)), std::length_error);
}

// The prefetch for hash h asks for a byte of the bucket that find(h) takes,
// or for a compact table a byte of the index entry that find(h) probes
// first: for tables of several sizes, at hashes spread over the whole range.
TEST(HashTablePrefetch, AddressLiesInTheBucketOrIndexEntry) {
    test::resetState();
    struct Case { uint32_t bits, maxBuckets; };
    for (const Case& c : {Case{8, 0}, Case{12, 0}, Case{20, 0}, Case{12, 3}, Case{20, 40}, Case{20, 3000}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.maxBuckets << " buckets");
        HashTable table(c.bits, c.maxBuckets);
        for (uint32_t k = 0; k < 4096; ++k) {
            const uint32_t h = k * 0x9E3779B9u + (k >> 3);
            const uint8_t* at = table.prefetchAddress(h);
            const uint8_t* from;
            size_t size;
            if (table.compact()) {
                from = reinterpret_cast<const uint8_t*>(&table.index[h >> (32 - table.indexBits)]);
                size = sizeof(HashTable::IndexEntry);
            } else {
                from = reinterpret_cast<const uint8_t*>(&table.slots[table.bucketOf(h)]);
                size = 4 * sizeof(HashSlot);
            }
            ASSERT_TRUE(at >= from && at < from + size) << "h = " << h;
        }
    }
}

}  // namespace
}  // namespace zundle2
