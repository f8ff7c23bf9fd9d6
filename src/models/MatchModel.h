// MatchModel.h - predicts that the data repeats.
// A table maps a hash of the recent bytes to the position that followed their
// last occurrence. Up to four match pointers follow earlier places whose
// preceding bytes agree with the bytes just coded; each votes for the next bit
// of the byte it points at, with a strength that grows with the square of its
// match length. One mixer input.
//
// For a short run the table is compact: a map from the context index to the
// stored position, with room for every index the run can store, which reads
// and writes as the dense table does (absent: position 0).
#pragma once

#include <cstdint>
#include <vector>

#include "Compiler.h"
#include "context/History.h"
#include "context/TableFaulter.h"
#include "context/TableMemory.h"
#include "mixer/Mixer.h"
#include "models/Model.h"

namespace zundle2 {

class MatchModel final : public Model {
public:
    static constexpr int kFirstInput = 7;
    static constexpr int kInputs = 1;

    // A table of 2^(level + 16) entries, for a run of at most maxBytes bytes
    // (kAnyLength: dense).
    explicit MatchModel(uint32_t level, uint32_t maxBytes = kAnyLength);

    void update(RunState& s) override {
        atBitPos(s.history, [this, &s](auto k) { updateAt<decltype(k)::value>(s); });
    }
    // The step built for kBitPos (see stepFor).
    template <uint32_t kBitPos>
    void updateAt(RunState& s);

    // Vote strength for a match of length L: (L * L modulo 2^32) / 4, at most
    // 511. The square wraps before the cap (0 at L = 65536): a quirk of the
    // format, kept.
    static constexpr uint32_t kMaxStrength = 511;
    static uint32_t strength(uint32_t length) {
        const uint32_t s = (length * length) >> 2;
        return s > kMaxStrength ? kMaxStrength : s;
    }

    // The rolling hashes after byte c, and the table index they choose.
    // Adding c + 1 rather than c makes a run of zero bytes change them too.
    static uint32_t nextShort(uint32_t h, uint32_t c) { return h * 908754512u + c + 1; }
    static uint32_t nextLong(uint32_t h, uint32_t c) { return h * 91368434u + c + 1; }
    uint32_t indexOf(uint32_t shortHash, uint32_t longHash) const {
        return (shortHash >> 28) != 0 ? shortHash >> (32 - tableBits) : longHash >> (32 - tableBits);
    }

    int32_t tableBits;
    uint32_t hashShort = 0;   // depends on the last 8 bytes
    uint32_t hashLong = 0;    // depends on the last 32 bytes
    uint32_t matchStart[4] = {};
    uint32_t matchPtr[4] = {};  // position of the predicted byte; 0 = free slot
    // The compact map's size: 2^mapBits pairs, at most half full; 0 when dense.
    uint32_t mapBits;
    uint32_t mapUsed = 0;
    // The entry of positions that a full compact map has no pair for.
    uint32_t spareEntry = 0;
    // Dense: 32 - tableBits, as in indexOf. Compact: 31 - mapBits, which
    // leaves twice the top mapBits bits of the hash, where the probe for it
    // starts in the map (counted in words, two to a pair).
    uint32_t prefetchShift;
    TableMemory memory;
    // Dense: the position after the last occurrence of each context index.
    // Compact: the map, pairs of 1 + context index (0: free) and position.
    uint32_t* matchTable;

    // The stored position for context index i, claimed in a compact map on
    // the first access.
    uint32_t& entry(uint32_t i) { return mapBits == 0 ? matchTable[i] : mapEntry(i); }

    // After a step: the byte that the first match still in step predicts
    // for the byte in progress, or -1 without one.
    int32_t expectedByte() const {
        for (int i = 0; i < 4; ++i)
            if (((live >> i) & 1) != 0) return int32_t(*predictedCell[i]);
        return -1;
    }

    // Appends the table, to be faulted in ahead (see TableFaulter).
    void listTables(std::vector<TableRange>& ranges) const { ranges.push_back({memory.data(), memory.size()}); }

    // The table entry that the next byte boundary reads, where the prefetch
    // asks for it (the dense table's entry, or where a compact map's probe
    // starts), if the byte now in progress is c.
    const uint32_t* nextEntryAt(uint32_t c) const {
        const uint32_t shortHash = nextShort(hashShort, c), longHash = nextLong(hashLong, c);
        return matchTable + (((shortHash >> 28) != 0 ? shortHash : longHash) >> prefetchShift);
    }

    // Before the byte's end: prefetches the table entry of the next byte
    // boundary, if the byte now in progress is c.
    void prefetchNextByte(uint32_t c) const { ZUN_PREFETCH(nextEntryAt(c)); }

    // From the start of a byte: prefetches the entry of the next byte
    // boundary, whatever the byte in progress. The byte adds only c + 1 to
    // each hash, at most 256, and the index is a hash's top bits: from c = 0
    // to c = 255 it moves by one at most, and its line of 16 entries only
    // where the carry crosses a multiple of 2^14 (dense, at level 6): so the
    // line of the middle byte's entry holds that of any byte but for fewer
    // than 1 hash in 100. (With the short hash just under 2^28 some bytes
    // may choose the long one: once in millions of bytes.)
    void prefetchNextEntry() const { ZUN_PREFETCH(nextEntryAt(kMiddleByte)); }
    static constexpr uint32_t kMiddleByte = 127;

    // The history cell before the position that the next byte boundary takes
    // up as its candidate if the byte in progress is c, the first that its
    // backward walk compares; null with a compact map, whose probe would
    // claim a pair (its run is short and in the cache anyway). The entry
    // changes only at byte boundaries, so once its line has arrived it can
    // be read at any bit of the byte.
    const uint8_t* candidateCell(const History& h, uint32_t c) const {
        if (mapBits != 0) return nullptr;
        const uint32_t cand = matchTable[indexOf(nextShort(hashShort, c), nextLong(hashLong, c))];
        return h.buf + ((cand - 1) & (h.bufSize - 1));
    }

    // At a byte boundary, before the bits of the new byte: follows the
    // pointers whose byte matched and looks for a new match.
    void onByteBoundary(const History& h);

private:
    uint32_t& mapEntry(uint32_t i);
    void followPointers(const History& h);

    // For the byte in progress (see followPointers): bit i set while slot i
    // holds a pointer, the cell it predicts from and its vote strength.
    uint32_t live = 0;
    const uint8_t* predictedCell[4] = {};
    uint32_t liveStrength[4] = {};
};

template <uint32_t kBitPos>
ZUN_FORCE_INLINE void MatchModel::updateAt(RunState& s) {
    const History& h = s.history;
    if constexpr (kBitPos == 0) {
        onByteBoundary(h);
        followPointers(h);
    }
    uint32_t z0 = 0, z1 = 0;
    if (live != 0) {
        const uint32_t partial = h.c0();
        const uint32_t bitPos = h.bitPosIn<kBitPos>();
        for (int i = 0; i < 4; ++i) {
            if (((live >> i) & 1) == 0) continue;
            const uint32_t predicted = *predictedCell[i];
            if (((predicted + 256) >> (8 - bitPos)) != partial) {
                matchPtr[i] = matchStart[i] = 0;
                live &= ~(1u << i);
                continue;
            }
            if ((predicted >> (7 - bitPos)) & 1)
                z1 += liveStrength[i];
            else
                z0 += liveStrength[i];
        }
    }
    s.mixer.set(kFirstInput, int32_t(z0), int32_t(z1));
}

// A pointer moves only at byte boundaries (a mismatch within the byte frees
// it), so the cell it reads and its strength hold for the whole byte. The
// cell is read through its address on every bit rather than once here: a
// pointer a whole buffer back reads the cell of the byte in progress.
ZUN_FORCE_INLINE void MatchModel::followPointers(const History& h) {
    const uint32_t mask = h.bufSize - 1;
    live = 0;
    for (int i = 0; i < 4; ++i) {
        if (matchPtr[i] == 0) continue;
        live |= 1u << i;
        predictedCell[i] = h.buf + (matchPtr[i] & mask);
        liveStrength[i] = strength(matchPtr[i] - matchStart[i]);
    }
}

}  // namespace zundle2
