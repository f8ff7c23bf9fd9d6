// MatchModel.cpp - the match table and the per-byte search for new matches.
#include "models/MatchModel.h"

#include <stdexcept>

namespace zundle2 {

namespace {
// Compact: at most half full with the run's positions (one per byte
// boundary), at least 2 pairs, at most one per context index; 0 for kAnyLength.
uint32_t mapBitsFor(uint32_t tableBits, uint32_t maxBytes) {
    if (maxBytes >= (uint32_t(1) << 29)) return 0;
    uint32_t b = 1;
    while (b < tableBits && (uint32_t(1) << b) < 2 * (maxBytes + 1)) ++b;
    return b;
}
}  // namespace

MatchModel::MatchModel(uint32_t level, uint32_t maxBytes)
    : tableBits(int32_t(level + 16)),
      mapBits(mapBitsFor(uint32_t(tableBits), maxBytes)),
      prefetchShift(mapBits == 0 ? uint32_t(32 - tableBits) : 31 - mapBits),
      memory(mapBits == 0 ? sizeof(uint32_t) << tableBits : 2 * sizeof(uint32_t) << mapBits,
             mapBits == 0 ? PageSize::large : PageSize::small),
      matchTable(static_cast<uint32_t*>(memory.data())) {}

uint32_t& MatchModel::mapEntry(uint32_t i) {
    // Context indexes are the top bits of a hash, so their own top bits
    // spread them over the map; free pairs follow in a linear probe.
    const uint32_t key = i + 1;
    const uint32_t mask = (uint32_t(1) << mapBits) - 1;
    for (uint32_t k = i >> (uint32_t(tableBits) - mapBits);; k = (k + 1) & mask) {
        uint32_t* pair = matchTable + 2 * k;
        if (pair[0] == key) return pair[1];
        if (pair[0] == 0) {
            // A free pair ends every probe; a run longer than the map was
            // made for is stopped before it could take the last one. (A map
            // of one pair per context index needs no free pair, but it is
            // made only for far more positions than a compact run has.)
            if (++mapUsed == mask + 1)
                throw std::length_error("a compact match table took more positions than it holds");
            pair[0] = key;
            return pair[1];
        }
    }
}

void MatchModel::onByteBoundary(const History& h) {
    const uint32_t mask = h.bufSize - 1;
    const uint8_t* const buf = h.buf;
    const uint32_t c = h.c1();
    hashShort = nextShort(hashShort, c);
    hashLong = nextLong(hashLong, c);
    uint32_t& stored = entry(indexOf(hashShort, hashLong));

    // Only pointers whose byte matched advance. The per-bit check never sees
    // a byte's last bit, so a pointer whose byte differed only there stays
    // where it is, not dropped, and predicts the next byte from the same
    // place until a bit disagrees: a quirk of the format, kept.
    for (int i = 0; i < 4; ++i)
        if (matchPtr[i] != 0 && buf[matchPtr[i] & mask] == c) ++matchPtr[i];

    int slot = 0;
    while (slot < 4 && matchPtr[slot] != 0) ++slot;
    if (slot < 4) {
        const uint32_t cand = stored;
        // A candidate of 0 equals the free slot itself, so it is never taken.
        bool known = false;
        for (int i = 0; i < 4; ++i) known |= (matchPtr[i] == cand);
        if (!known) {
            uint32_t start = cand;
            uint32_t q = h.pos;
            while (start != 0 && buf[(start - 1) & mask] == buf[(q - 1) & mask]) {
                --start;
                --q;
            }
            if (start != cand) {
                matchPtr[slot] = cand;
                matchStart[slot] = start;
            }
        }
    }
    stored = h.pos;
}

}  // namespace zundle2
