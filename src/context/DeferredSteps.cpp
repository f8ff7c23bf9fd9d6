// DeferredSteps.cpp - the deferred steps of a set of hashed contexts, one by
// one or eight at a time.
#include "context/DeferredSteps.h"

#include <atomic>
#include <cassert>

#include "Compiler.h"
#include "Cpu.h"

#if defined(ZUN_HAVE_AVX2_PATH)
#include <immintrin.h>
#endif

namespace zundle2 {

void stepContextsOneByOne(HashedContext* contexts, int n, uint32_t c, const uint32_t*& draw) {
    const ByteSteps steps(c);
    for (int i = 0; i < n; ++i) contexts[i].step(steps, draw);
}

// Out of line, so that the vector form, which leaves its contexts to this as
// its last act, passes them on with a jump and keeps no registers to save.
ZUN_NOINLINE void stepContextsOneByOne(HashedContext* first, int nFirst, HashedContext* second, int nSecond,
                                       uint32_t c, const uint32_t*& draw) {
    stepContextsOneByOne(first, nFirst, c, draw);
    stepContextsOneByOne(second, nSecond, c, draw);
}

#if defined(ZUN_HAVE_AVX2_PATH)
namespace {

// What the vector steps look up.
struct VectorSteps {
    // words[bit * 256 + s]: the step of state s for the bit as
    // t | climb << 8 | stay << 16 | draws << 31, where thresholds[t] is its
    // threshold. The threshold's index is in the low bits, where a lane
    // permute reads it without a shift, and the draw flag in the sign bit,
    // where a mask of the lanes reads it without a comparison.
    uint32_t words[2 * 256] = {};
    // The thresholds with their sign bits flipped, so that a signed
    // comparison compares them as unsigned.
    alignas(32) uint32_t thresholds[8] = {};
    // What the steps of byte c share in every context, in lanes: lane k
    // (0..7) is bit 7 - k of c, and the low 16 bytes hold the high nibble,
    // whose states sit in the first slot. gather has byte 4k = the node at
    // which bit k was predicted (in its nibble's slot), and 0x80 (a zero)
    // elsewhere, so that a byte shuffle of the two slots turns their eight
    // states into eight words in bit order. scatter has byte j = 4k + 1
    // (where a step word shifted to its successor holds it) where j is the
    // node of bit k, and 0x80 (keep the slot's byte) elsewhere. rows has
    // 256 * bit k, the offset of the bit's row of words.
    struct alignas(32) Lanes {
        uint8_t gather[32];
        uint8_t scatter[32];
        uint32_t rows[8];
    };
    Lanes lanes[256] = {};
    // Constants of the loop, as memory: a constant the compiler makes from an
    // immediate takes two operations on the shuffle port each time it is
    // made again, a load takes none.
    alignas(32) uint32_t eight[8] = {};
    alignas(32) uint32_t sign[8] = {};  // 2^31
    // drawAt[m][k]: the number of lanes below k whose bit is set in m, which
    // is the draw that lane k takes when the lanes of m take draws. Bytes,
    // eight to an entry, so that the entry's address is a scaled index.
    alignas(8) uint8_t drawAt[256][8] = {};
    // taken[m]: the number of lanes whose bit is set in m, which a table
    // gives in one load where a count of bits takes two operations.
    uint8_t taken[256] = {};
    // The step table fits this form: at most eight thresholds, and a step
    // takes at most one draw.
    bool fits = true;
};

VectorSteps buildVectorSteps() {
    VectorSteps v;
    int used = 0;
    for (uint32_t bit = 0; bit < 2; ++bit) {
        for (uint32_t s = 0; s < uint32_t(kStateCount); ++s) {
            const StepInfo& step = g_stepTable[bit][s];
            const uint32_t threshold = step.threshold ^ (uint32_t(1) << 31);
            int t = 0;
            while (t < used && v.thresholds[t] != threshold) ++t;
            if (t == used) {
                if (used == 8) {
                    v.fits = false;
                    return v;
                }
                v.thresholds[used++] = threshold;
            }
            if (step.draws > 1) v.fits = false;
            v.words[bit * 256 + s] = uint32_t(t) | uint32_t(step.climb) << 8 | uint32_t(step.stay) << 16 |
                                     uint32_t(step.draws) << 31;
        }
    }
    for (int k = 0; k < 8; ++k) {
        v.eight[k] = 8;
        v.sign[k] = uint32_t(1) << 31;
    }
    for (uint32_t m = 0; m < 256; ++m)
        for (uint32_t k = 0, count = 0; k < 8; ++k) {
            v.drawAt[m][k] = uint8_t(count);
            count += (m >> k) & 1;
            v.taken[m] = uint8_t(count);
        }
    for (uint32_t c = 0; c < 256; ++c) {
        VectorSteps::Lanes& lanes = v.lanes[c];
        for (uint32_t j = 0; j < 32; ++j) lanes.gather[j] = lanes.scatter[j] = 0x80;
        for (uint32_t k = 0; k < 8; ++k) {
            // Bits 7..4 were predicted at nodes 1, 1b7, 1b7b6, 1b7b6b5 of the
            // high slot, bits 3..0 at nodes 1, 1b3, 1b3b2, 1b3b2b1 of the low one.
            const uint32_t nibble = k < 4 ? c >> 4 : c & 15;
            const uint32_t node = (nibble | 16) >> (4 - k % 4);
            const uint32_t half = 16 * (k / 4);
            lanes.gather[half + 4 * (k % 4)] = uint8_t(node);
            lanes.scatter[half + node] = uint8_t(4 * (k % 4) + 1);
            lanes.rows[k] = 256 * ((c >> (7 - k)) & 1);
        }
    }
    return v;
}

// Built on first use (a local static: safe from any thread, and from a static
// initialiser, since the step table it reads is constant-initialised).
const VectorSteps& vectorSteps() {
    static const VectorSteps v = buildVectorSteps();
    return v;
}

// The built tables once they are known to fit, for the steps to read without
// the local static's guard, whose first-use path is a call: the arguments
// would have to outlive it in registers that the steps must save and restore
// at every boundary. Constant-initialised (null), so that it is valid before
// any static initialiser runs.
std::atomic<const VectorSteps*> g_fitting{nullptr};

ZUN_AVX2 __m256i loadPair(const uint8_t* low, const uint8_t* high) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(low));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(high));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// What the steps of every context at one byte boundary share, in registers.
struct Shared {
    const VectorSteps& v;
    __m256i gather, scatter, rows, sign, thresholds, eight;
};

// Steps the eight states of `context` that predicted byte c, taking draws
// from `draw` on and moving it past them. Does nothing and returns false
// where one slot holds both nibbles (the nibble's lookup came back to the
// bucket's front slot): their steps must see each other's results, so they
// are left to the steps one at a time.
ZUN_AVX2 ZUN_FORCE_INLINE bool stepInVector(HashedContext& context, const Shared& k, const uint32_t*& draw) {
    uint8_t* const high = context.nibbleSlots[0];
    uint8_t* const low = context.nibbleSlots[1];
    if (high == low) return false;
    const __m256i slots = loadPair(high, low);
    const __m256i states = _mm256_shuffle_epi8(slots, k.gather);

    // Eight loads, not a gather: gathers are slow on many processors. The
    // indexes go through memory: the empty asm keeps the compiler from
    // taking them out of the vector one by one instead, which costs two
    // operations each on the port that also does every shuffle here.
    alignas(32) uint32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_add_epi32(states, k.rows));
    __asm__("" : "+m"(at));
    // Each half is one load and three inserts, one operation each.
    const uint32_t* const words = k.v.words;
    __m128i first = _mm_cvtsi32_si128(int32_t(words[at[0]]));
    __m128i second = _mm_cvtsi32_si128(int32_t(words[at[4]]));
    first = _mm_insert_epi32(first, int32_t(words[at[1]]), 1);
    second = _mm_insert_epi32(second, int32_t(words[at[5]]), 1);
    first = _mm_insert_epi32(first, int32_t(words[at[2]]), 2);
    second = _mm_insert_epi32(second, int32_t(words[at[6]]), 2);
    first = _mm_insert_epi32(first, int32_t(words[at[3]]), 3);
    second = _mm_insert_epi32(second, int32_t(words[at[7]]), 3);
    const __m256i word = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);

    // The lanes whose step draws take a draw each, at the count of the
    // takers before them; the others compare the next draw, as a step one
    // at a time does.
    const uint32_t takers = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(word)));
    const __m256i before =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(k.v.drawAt[takers])));
    const __m256i r =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(draw)), before);

    // A draw below the threshold (unsigned) climbs, any other stays: the
    // word shifted by 8 holds the stay in the byte that holds the climb.
    const __m256i threshold = _mm256_permutevar8x32_epi32(k.thresholds, word);
    const __m256i climbs = _mm256_cmpgt_epi32(threshold, _mm256_xor_si256(r, k.sign));
    const __m256i next = _mm256_srlv_epi32(word, _mm256_andnot_si256(climbs, k.eight));

    const __m256i stepped = _mm256_blendv_epi8(_mm256_shuffle_epi8(next, k.scatter), slots, k.scatter);
    _mm_store_si128(reinterpret_cast<__m128i*>(high), _mm256_castsi256_si128(stepped));
    _mm_store_si128(reinterpret_cast<__m128i*>(low), _mm256_extracti128_si256(stepped, 1));
    draw += k.v.taken[takers];
    return true;
}

// Steps contexts from `context` on to `end` in vectors; returns the first
// that it leaves to the steps one at a time (`end` when none). Three contexts
// to a round of the loop, which then costs its count and branch a third as
// often.
ZUN_AVX2 ZUN_FORCE_INLINE HashedContext* stepRun(HashedContext* context, HashedContext* const end, const Shared& k,
                                                 const uint32_t*& draw) {
    for (; end - context >= 3; context += 3) {
        if (!stepInVector(context[0], k, draw)) return context;
        if (!stepInVector(context[1], k, draw)) return context + 1;
        if (!stepInVector(context[2], k, draw)) return context + 2;
    }
    while (context != end && stepInVector(*context, k, draw)) ++context;
    return context;
}

ZUN_AVX2 void stepAvx2(HashedContext* first, int nFirst, HashedContext* second, int nSecond, uint32_t c,
                       const uint32_t*& drawOut);

// The first steps in vectors: builds the tables, and steps in vectors if they
// fit them, one at a time if not.
ZUN_NOINLINE ZUN_AVX2 void buildThenStep(HashedContext* first, int nFirst, HashedContext* second, int nSecond,
                                         uint32_t c, const uint32_t*& draw) {
    const VectorSteps& v = vectorSteps();
    if (!v.fits) return stepContextsOneByOne(first, nFirst, second, nSecond, c, draw);
    g_fitting.store(&v, std::memory_order_release);
    stepAvx2(first, nFirst, second, nSecond, c, draw);
}

// Loads what the steps of byte c share.
ZUN_AVX2 ZUN_FORCE_INLINE Shared sharedOf(const VectorSteps& v, uint32_t c) {
    const VectorSteps::Lanes& lanes = v.lanes[c];
    // With the sign bits flipped, a signed comparison compares as unsigned.
    return Shared{v,
                  _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.gather)),
                  _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.scatter)),
                  _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.rows)),
                  _mm256_load_si256(reinterpret_cast<const __m256i*>(v.sign)),
                  _mm256_load_si256(reinterpret_cast<const __m256i*>(v.thresholds)),
                  _mm256_load_si256(reinterpret_cast<const __m256i*>(v.eight))};
}

// Steps context i of the two sets and every one after it in vectors, one
// copy of the step per context. The first context that the vectors leave
// goes, with every one after it, to the steps one at a time, as a jump.
template <int nFirst, int nSecond, int i>
ZUN_AVX2 ZUN_FORCE_INLINE void stepFixedFrom(HashedContext* first, HashedContext* second, uint32_t c,
                                             const Shared& k, const uint32_t* draw, const uint32_t*& drawOut) {
    if constexpr (i == nFirst + nSecond) {
        drawOut = draw;
    } else {
        HashedContext* const context = i < nFirst ? first + i : second + (i - nFirst);
        if (!stepInVector(*context, k, draw)) {
            drawOut = draw;
            if constexpr (i < nFirst)
                return stepContextsOneByOne(context, nFirst - i, second, nSecond, c, drawOut);
            else
                return stepContextsOneByOne(context, nFirst + nSecond - i, second, 0, c, drawOut);
        }
        stepFixedFrom<nFirst, nSecond, i + 1>(first, second, c, k, draw, drawOut);
    }
}

template <int nFirst, int nSecond>
ZUN_AVX2 void stepFixedAvx2(HashedContext* first, HashedContext* second, uint32_t c, const uint32_t*& drawOut) {
    static_assert(nFirst > 0 && nSecond >= 0, "a step has at least one context");
    const VectorSteps* const fitting = g_fitting.load(std::memory_order_acquire);
    if (!fitting) return buildThenStep(first, nFirst, second, nSecond, c, drawOut);
    assert(nSecond == 0 || second[0].started == first[0].started);
    if (!first[0].started) return stepContextsOneByOne(first, nFirst, second, nSecond, c, drawOut);
    stepFixedFrom<nFirst, nSecond, 0>(first, second, c, sharedOf(*fitting, c), drawOut, drawOut);
}

ZUN_AVX2 void stepAvx2(HashedContext* first, int nFirst, HashedContext* second, int nSecond, uint32_t c,
                       const uint32_t*& drawOut) {
    const VectorSteps* const fitting = g_fitting.load(std::memory_order_acquire);
    if (!fitting) return buildThenStep(first, nFirst, second, nSecond, c, drawOut);
    const VectorSteps& v = *fitting;
    // At the first boundary the first byte's first state lies outside any
    // slot; all the contexts of both sets are there together, so one test
    // covers them.
    assert(nFirst > 0 && nSecond >= 0);
    assert(nSecond == 0 || second[0].started == first[0].started);
    if (!first[0].started) return stepContextsOneByOne(first, nFirst, second, nSecond, c, drawOut);
    const Shared shared = sharedOf(v, c);
    // A local copy, so that the pointer passes from one context to the next
    // in a register rather than through memory. A context whose steps the
    // vectors leave stops them: the steps one at a time take it and every
    // context after it, of both sets. They are a call at the end, so that
    // the loops keep nothing in registers across a call and save none.
    const uint32_t* draw = drawOut;
    HashedContext* const firstEnd = first + nFirst;
    HashedContext* const secondEnd = second + nSecond;
    HashedContext* stop = stepRun(first, firstEnd, shared, draw);
    if (stop != firstEnd) {
        drawOut = draw;
        return stepContextsOneByOne(stop, int(firstEnd - stop), second, nSecond, c, drawOut);
    }
    stop = stepRun(second, secondEnd, shared, draw);
    drawOut = draw;
    if (stop != secondEnd) stepContextsOneByOne(stop, int(secondEnd - stop), second, 0, c, drawOut);
}

}  // namespace

void stepContextsInVectorForm(HashedContext* first, int nFirst, HashedContext* second, int nSecond, uint32_t c,
                              const uint32_t*& draw) {
    stepAvx2(first, nFirst, second, nSecond, c, draw);
}

template <int nFirst, int nSecond>
void stepContextsInVectorForm(HashedContext* first, HashedContext* second, uint32_t c, const uint32_t*& draw) {
    stepFixedAvx2<nFirst, nSecond>(first, second, c, draw);
}

bool stepContextsInVectors() { return useAvx2() && vectorSteps().fits; }
#else
template <int nFirst, int nSecond>
void stepContextsInVectorForm(HashedContext* first, HashedContext* second, uint32_t c, const uint32_t*& draw) {
    stepContextsOneByOne(first, nFirst, second, nSecond, c, draw);
}

void stepContextsInVectorForm(HashedContext* first, int nFirst, HashedContext* second, int nSecond, uint32_t c,
                              const uint32_t*& draw) {
    stepContextsOneByOne(first, nFirst, second, nSecond, c, draw);
}

bool stepContextsInVectors() { return false; }
#endif

// The shapes that hasFixedVectorForm names.
template void stepContextsInVectorForm<6, 9>(HashedContext*, HashedContext*, uint32_t, const uint32_t*&);
template void stepContextsInVectorForm<6, 0>(HashedContext*, HashedContext*, uint32_t, const uint32_t*&);
template void stepContextsInVectorForm<9, 0>(HashedContext*, HashedContext*, uint32_t, const uint32_t*&);

}  // namespace zundle2
