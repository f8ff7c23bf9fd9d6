// NibbleHashes.cpp - a set's nibble prefetches, one by one or eight at a
// time, for sets of one to nine contexts.
#include "context/NibbleHashes.h"

#include <cstring>

#if defined(ZUN_HAVE_AVX2_PATH)
#include <immintrin.h>
#endif

namespace zundle2 {

template <int n>
void nibbleHashesOneByOne(const NibbleLanes<n>& lanes, const uint32_t* hashes, const uint32_t* mix, uint32_t term,
                          uint32_t* extended, uint32_t* offsets) {
    for (int k = 0; k < 8 * lanes.kGroups; ++k) {
        uint32_t hash;
        std::memcpy(&hash, reinterpret_cast<const uint8_t*>(hashes) + lanes.index[k], sizeof(hash));
        extended[k] = hash ^ (term + mix[hash & 255]);
        offsets[k] = extended[k] >> lanes.shifts[k];
    }
}

#if defined(ZUN_HAVE_AVX2_PATH)
namespace {

// The mask of a hash's low byte, as memory (see DeferredSteps.cpp: a load
// costs less than a constant made again from an immediate).
alignas(32) const uint32_t kLowByte[8] = {255, 255, 255, 255, 255, 255, 255, 255};

// Two gathers to a group of eight: the hashes from their contexts, then the
// mixing words they pick; the offsets are left in `offsets`. Inline but not
// forced: GCC for 32-bit x86 refuses to force it into the explicitly
// instantiated callers (a target option mismatch), and inlines it anyway
// into each, its only caller.
template <int n>
ZUN_AVX2 inline void hashGroups(const NibbleLanes<n>& lanes, const uint32_t* hashes, const uint32_t* mix,
                                uint32_t term, uint32_t* extended, uint32_t* offsets) {
    const __m256i low = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLowByte));
    const __m256i t = _mm256_set1_epi32(int32_t(term));
    const int* const base = reinterpret_cast<const int*>(hashes);
    for (int g = 0; g < lanes.kGroups; ++g) {
        const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.index + 8 * g));
        const __m256i hash = _mm256_i32gather_epi32(base, index, 1);
        const __m256i word = _mm256_i32gather_epi32(reinterpret_cast<const int*>(mix), _mm256_and_si256(hash, low), 4);
        const __m256i e = _mm256_xor_si256(hash, _mm256_add_epi32(word, t));
        const __m256i shift = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.shifts + 8 * g));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(extended + 8 * g), e);
        _mm256_store_si256(reinterpret_cast<__m256i*>(offsets + 8 * g), _mm256_srlv_epi32(e, shift));
    }
}

}  // namespace

template <int n>
ZUN_AVX2 void prefetchNibblesAvx2(const NibbleLanes<n>& lanes, const uint32_t* hashes, const uint32_t* mix,
                                  uint32_t term, uint32_t* extended) {
    alignas(32) uint32_t offsets[8 * lanes.kGroups];
    hashGroups(lanes, hashes, mix, term, extended, offsets);
#pragma GCC unroll 9
    for (int k = 0; k < n; ++k) ZUN_PREFETCH(lanes.bases[k] + offsets[k]);
}

template <int n>
ZUN_AVX2 void nibbleHashesAvx2(const NibbleLanes<n>& lanes, const uint32_t* hashes, const uint32_t* mix, uint32_t term,
                               uint32_t* extended, uint32_t* offsets) {
    alignas(32) uint32_t aligned[8 * lanes.kGroups];
    hashGroups(lanes, hashes, mix, term, extended, aligned);
    std::memcpy(offsets, aligned, sizeof(aligned));
}
#else
template <int n>
void prefetchNibblesAvx2(const NibbleLanes<n>& lanes, const uint32_t* hashes, const uint32_t* mix, uint32_t term,
                         uint32_t* extended) {
    uint32_t offsets[8 * lanes.kGroups];
    nibbleHashesOneByOne(lanes, hashes, mix, term, extended, offsets);
    for (int k = 0; k < n; ++k) ZUN_PREFETCH(lanes.bases[k] + offsets[k]);
}

template <int n>
void nibbleHashesAvx2(const NibbleLanes<n>& lanes, const uint32_t* hashes, const uint32_t* mix, uint32_t term,
                      uint32_t* extended, uint32_t* offsets) {
    nibbleHashesOneByOne(lanes, hashes, mix, term, extended, offsets);
}
#endif

#define ZUN_NIBBLE_HASHES(n)                                                                                     \
    template void prefetchNibblesAvx2<n>(const NibbleLanes<n>&, const uint32_t*, const uint32_t*, uint32_t,     \
                                         uint32_t*);                                                             \
    template void nibbleHashesAvx2<n>(const NibbleLanes<n>&, const uint32_t*, const uint32_t*, uint32_t,        \
                                      uint32_t*, uint32_t*);                                                     \
    template void nibbleHashesOneByOne<n>(const NibbleLanes<n>&, const uint32_t*, const uint32_t*, uint32_t,    \
                                          uint32_t*, uint32_t*);
ZUN_NIBBLE_HASHES(1)
ZUN_NIBBLE_HASHES(2)
ZUN_NIBBLE_HASHES(3)
ZUN_NIBBLE_HASHES(4)
ZUN_NIBBLE_HASHES(5)
ZUN_NIBBLE_HASHES(6)
ZUN_NIBBLE_HASHES(7)
ZUN_NIBBLE_HASHES(8)
ZUN_NIBBLE_HASHES(9)
#undef ZUN_NIBBLE_HASHES

}  // namespace zundle2
