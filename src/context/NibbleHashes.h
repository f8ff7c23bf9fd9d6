// NibbleHashes.h - the nibble prefetches of a set of hashed contexts made
// eight contexts at a time, where the processor has AVX2: the extended
// hashes of the lookups after the fourth bit, and the lines they will read.
// A context's extended hash for high nibble term t is
// hash ^ (t + mix[hash & 255]); its line is the one that HashTable::prefetch
// asks for: the table's prefetch base plus the extended hash shifted right
// by the table's prefetch shift.
#pragma once

#include <cstdint>

#include "Compiler.h"
#include "context/HashedContext.h"

namespace zundle2 {

// What the prefetches of a set of n contexts read besides the hashes, in
// lanes of eight: the byte offset of context k's hash from context 0's, and
// its table's shift and base. A padding lane reads context 0's hash with
// shift 0, and is not asked for.
template <int n>
struct NibbleLanes {
    static constexpr int kGroups = (n + 7) / 8;
    int32_t index[8 * kGroups] = {};
    uint32_t shifts[8 * kGroups] = {};
    const uint8_t* bases[n] = {};
};

// The lanes of contexts[0 .. n-1], which read the hashes from &contexts[0].hash.
template <int n>
NibbleLanes<n> nibbleLanesOf(const HashedContext* contexts) {
    NibbleLanes<n> lanes;
    const uint8_t* const first = reinterpret_cast<const uint8_t*>(&contexts[0].hash);
    for (int k = 0; k < n; ++k) {
        lanes.index[k] = int32_t(reinterpret_cast<const uint8_t*>(&contexts[k].hash) - first);
        lanes.shifts[k] = contexts[k].table.prefetchShift;
        lanes.bases[k] = contexts[k].table.prefetchBase;
    }
    return lanes;
}

// Writes the extended hashes of contexts 0 .. n-1, whose hashes are read
// through `lanes` from `hashes` (context 0's), to extended[0 .. n-1] (the
// padding lanes' too, of no use), mixing in `term` with the 256 words of
// `mix`, and asks for their lines. Only where useAvx2 holds; a build
// without the AVX2 paths makes them one by one.
template <int n>
#if defined(ZUN_HAVE_AVX2_PATH)
ZUN_AVX2
#endif
void prefetchNibblesAvx2(const NibbleLanes<n>& lanes, const uint32_t* hashes, const uint32_t* mix, uint32_t term,
                         uint32_t* extended);

// The extended hashes and the lines' offsets from their bases one lane at a
// time, as the comparison for the vector form; nothing is asked for.
template <int n>
void nibbleHashesOneByOne(const NibbleLanes<n>& lanes, const uint32_t* hashes, const uint32_t* mix, uint32_t term,
                          uint32_t* extended, uint32_t* offsets);

// The same offsets as the vector form finds them, without asking for the
// lines.
template <int n>
#if defined(ZUN_HAVE_AVX2_PATH)
ZUN_AVX2
#endif
void nibbleHashesAvx2(const NibbleLanes<n>& lanes, const uint32_t* hashes, const uint32_t* mix, uint32_t term,
                      uint32_t* extended, uint32_t* offsets);

}  // namespace zundle2
