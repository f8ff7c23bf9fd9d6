// DeferredSteps.cpp - the deferred steps of a set of hashed contexts, one by
// one or eight at a time.
#include "context/DeferredSteps.h"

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

#if defined(ZUN_HAVE_AVX2_PATH)
namespace {

// What the vector steps look up.
struct VectorSteps {
    // words[bit * 256 + s]: the step of state s for the bit as
    // climb | stay << 8 | t << 16, where thresholds[t] is its threshold.
    uint32_t words[2 * 256] = {};
    uint32_t thresholds[8] = {};
    // For each nibble value v: gather[v] has byte 4k = the node of v's bit
    // tree at which bit k (from the top) was predicted, and 0x80 (a zero)
    // elsewhere, so that a byte shuffle of the slot turns its four states
    // into four words in bit order. scatter[v] has byte j = 4k where j is the
    // node of bit k, and 0x80 (keep the slot's byte) elsewhere.
    alignas(16) uint8_t gather[16][16] = {};
    alignas(16) uint8_t scatter[16][16] = {};
    // Constants of the loop, as memory: a constant the compiler makes from an
    // immediate takes two operations on the shuffle port each time it is
    // made again, a load takes none.
    alignas(32) uint32_t lastFixed[8] = {};  // kFirstRandomState - 1
    alignas(32) uint32_t eight[8] = {};
    alignas(32) uint32_t one[8] = {};
    alignas(32) uint32_t sign[8] = {};  // 2^31
    // drawAt[m][k]: the number of lanes below k whose bit is set in m, which
    // is the draw that lane k takes when the lanes of m take draws.
    alignas(32) uint32_t drawAt[256][8] = {};
    // The step table fits this form: at most eight thresholds, and a step
    // draws exactly when its state is a random one.
    bool fits = true;
};

VectorSteps buildVectorSteps() {
    VectorSteps v;
    int used = 0;
    for (uint32_t bit = 0; bit < 2; ++bit) {
        for (uint32_t s = 0; s < uint32_t(kStateCount); ++s) {
            const StepInfo& step = g_stepTable[bit][s];
            int t = 0;
            while (t < used && v.thresholds[t] != step.threshold) ++t;
            if (t == used) {
                if (used == 8) {
                    v.fits = false;
                    return v;
                }
                v.thresholds[used++] = step.threshold;
            }
            if (step.draws != (s >= kFirstRandomState ? 1 : 0)) v.fits = false;
            v.words[bit * 256 + s] =
                uint32_t(step.climb) | uint32_t(step.stay) << 8 | uint32_t(t) << 16;
        }
    }
    for (int k = 0; k < 8; ++k) {
        v.lastFixed[k] = kFirstRandomState - 1;
        v.eight[k] = 8;
        v.one[k] = 1;
        v.sign[k] = uint32_t(1) << 31;
    }
    for (uint32_t m = 0; m < 256; ++m)
        for (uint32_t k = 0, count = 0; k < 8; ++k) {
            v.drawAt[m][k] = count;
            count += (m >> k) & 1;
        }
    for (uint32_t value = 0; value < 16; ++value) {
        for (uint32_t j = 0; j < 16; ++j) v.gather[value][j] = v.scatter[value][j] = 0x80;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t node = (value | 16) >> (4 - k);
            v.gather[value][4 * k] = uint8_t(node);
            v.scatter[value][node] = uint8_t(4 * k);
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

// Returns the draw pointer past the draws taken, rather than moving it through
// a reference: the caller's pointer then stays in a register.
ZUN_NOINLINE const uint32_t* stepOne(HashedContext& context, uint32_t c, const uint32_t* draw) {
    context.step(ByteSteps(c), draw);
    return draw;
}

ZUN_AVX2 __m256i loadPair(const uint8_t* low, const uint8_t* high) {
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(low));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(high));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

ZUN_AVX2 void stepAvx2(HashedContext* contexts, int n, uint32_t c, const uint32_t*& drawOut) {
    const VectorSteps& v = vectorSteps();
    if (!v.fits) return stepContextsOneByOne(contexts, n, c, drawOut);
    // A local copy, so that the pointer passes from one context to the next
    // in a register rather than through memory.
    const uint32_t* draw = drawOut;
    // Lane k (0..7) of every vector below is bit 7 - k of c; the low 128 bits
    // hold the high nibble, whose states sit in the first slot.
    const __m256i gather = loadPair(v.gather[c >> 4], v.gather[c & 15]);
    const __m256i scatter = loadPair(v.scatter[c >> 4], v.scatter[c & 15]);
    const __m256i bits = _mm256_and_si256(
        _mm256_srlv_epi32(_mm256_set1_epi32(int32_t(c)), _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)),
        _mm256_load_si256(reinterpret_cast<const __m256i*>(v.one)));
    const __m256i rows = _mm256_slli_epi32(bits, 8);  // 256 * the bit of each lane
    // With the sign bits flipped, a signed comparison compares as unsigned.
    const __m256i sign = _mm256_load_si256(reinterpret_cast<const __m256i*>(v.sign));
    const __m256i thresholds =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v.thresholds)), sign);
    const __m256i lastFixed = _mm256_load_si256(reinterpret_cast<const __m256i*>(v.lastFixed));
    const __m256i eight = _mm256_load_si256(reinterpret_cast<const __m256i*>(v.eight));
    const uint32_t* const words = v.words;

    for (int i = 0; i < n; ++i) {
        HashedContext& context = contexts[i];
        uint8_t* const high = context.nibbleSlots[0];
        uint8_t* const low = context.nibbleSlots[1];
        // One slot for both nibbles (the nibble's lookup came back to the
        // bucket's front slot), or the first byte's state outside any slot:
        // the steps must see each other's results, so one at a time.
        if (high == low || context.firstState != high + 1) {
            draw = stepOne(context, c, draw);
            continue;
        }
        const __m256i slots = loadPair(high, low);
        const __m256i states = _mm256_shuffle_epi8(slots, gather);

        // Eight loads, not a gather: gathers are slow on many processors. The
        // indexes go through memory: the empty asm keeps the compiler from
        // taking them out of the vector one by one instead, which costs two
        // operations each on the port that also does every shuffle here.
        alignas(32) uint32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_add_epi32(states, rows));
        __asm__("" : "+m"(at));
        const __m256i word = _mm256_setr_epi32(
            int32_t(words[at[0]]), int32_t(words[at[1]]), int32_t(words[at[2]]), int32_t(words[at[3]]),
            int32_t(words[at[4]]), int32_t(words[at[5]]), int32_t(words[at[6]]), int32_t(words[at[7]]));

        // The lanes whose state is random take a draw each, at the count of
        // the takers before them.
        const __m256i takes = _mm256_cmpgt_epi32(states, lastFixed);
        const uint32_t takers = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(takes)));
        const __m256i before = _mm256_load_si256(reinterpret_cast<const __m256i*>(v.drawAt[takers]));
        const __m256i r = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(draw)), before);

        // A draw below the threshold (unsigned) climbs; a fixed state's climb
        // and stay are the same state, so its comparison does not matter.
        const __m256i threshold = _mm256_permutevar8x32_epi32(thresholds, _mm256_srli_epi32(word, 16));
        const __m256i climbs = _mm256_cmpgt_epi32(threshold, _mm256_xor_si256(r, sign));
        const __m256i next = _mm256_srlv_epi32(word, _mm256_andnot_si256(climbs, eight));

        const __m256i stepped = _mm256_blendv_epi8(_mm256_shuffle_epi8(next, scatter), slots, scatter);
        _mm_store_si128(reinterpret_cast<__m128i*>(high), _mm256_castsi256_si128(stepped));
        _mm_store_si128(reinterpret_cast<__m128i*>(low), _mm256_extracti128_si256(stepped, 1));
        draw += __builtin_popcount(takers);
    }
    drawOut = draw;
}


// The steps of a whole set at once, for processors with AVX-512 and its byte
// permutes (VBMI, VBMI2): the eight states of up to eight contexts make one
// vector of 64 bytes, whose successors come from 128-byte tables by byte
// permutes instead of one load per state. The states that take a draw are
// packed to the front, compared with the draws in 16-lane pieces, and the
// outcomes spread back to their lanes with one bit deposit.
// GCC 12's own forms of several of these intrinsics pass an unset vector as
// the merge source of an unmasked operation, which -Wmaybe-uninitialized
// reports in every caller; no lane of it is ever read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define ZUN_AVX512_STEPS __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi2,popcnt")))

struct WideSteps {
    // next[b * 256 + s]: the climbing successor of state s for bit b (for a
    // state below kFirstRandomState its only one).
    alignas(64) uint8_t next[2 * 256] = {};
    // For random state s and bit b, at 64 b + s - kFirstRandomState: the
    // successor without the climb, and the number of its threshold.
    alignas(64) uint8_t stay[128] = {};
    alignas(64) uint8_t threshold[128] = {};
    alignas(64) uint32_t thresholds[16] = {};  // by number, twice
    // Byte 8 i + k: where lane k of context i of a group lies in the slot
    // bytes of its four contexts (32 per context: the high nibble's slot,
    // then the low one's), but for the node, which nodes[c] adds.
    alignas(64) uint8_t gatherBase[64] = {};
    // nodes[c], byte k: the node of its nibble's slot at which bit 7 - k of
    // c was predicted.
    uint64_t nodes[256] = {};
    // ones[c], bit 8 i + k: bit 7 - k of c, the lanes whose bit is 1.
    uint64_t ones[256] = {};
    // back[c][j]: for byte j of the slots of contexts 0 and 1 of a group (32
    // each), 64 + the lane of the stepped vector that replaces it, or j to
    // keep it.
    alignas(64) uint8_t back[256][64] = {};
};

static_assert(kStateCount - kFirstRandomState <= 64, "the random states' tables hold 64 states per bit");

WideSteps buildWideSteps(const VectorSteps& v) {
    WideSteps w;
    for (uint32_t bit = 0; bit < 2; ++bit)
        for (uint32_t s = 0; s < uint32_t(kStateCount); ++s) {
            const uint32_t word = v.words[bit * 256 + s];
            w.next[bit * 256 + s] = uint8_t(word);
            if (s >= kFirstRandomState) {
                w.stay[bit * 64 + s - kFirstRandomState] = uint8_t(word >> 8);
                w.threshold[bit * 64 + s - kFirstRandomState] = uint8_t(word >> 16);
            }
        }
    for (int t = 0; t < 16; ++t) w.thresholds[t] = v.thresholds[t % 8];
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t k = 0; k < 8; ++k) w.gatherBase[8 * i + k] = uint8_t(32 * (i % 4) + (k < 4 ? 0 : 16));
    for (uint32_t c = 0; c < 256; ++c) {
        uint8_t node[8];
        for (uint32_t k = 0; k < 8; ++k) {
            node[k] = uint8_t(k < 4 ? (c | 256) >> (8 - k) : ((c & 15) | 16) >> (8 - k));
            w.nodes[c] |= uint64_t(node[k]) << (8 * k);
            if ((c >> (7 - k)) & 1) w.ones[c] |= 0x0101010101010101ull << k;
        }
        for (uint32_t j = 0; j < 64; ++j) w.back[c][j] = uint8_t(j);
        for (uint32_t i = 0; i < 2; ++i)
            for (uint32_t k = 0; k < 8; ++k) w.back[c][32 * i + (k < 4 ? 0 : 16) + node[k]] = uint8_t(64 + 8 * i + k);
    }
    return w;
}

const WideSteps& wideSteps() {
    static const WideSteps w = buildWideSteps(vectorSteps());
    return w;
}

bool detectWide() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") && vectorSteps().fits;
}

// Found by the static initialisers, so that the choice on every call is one
// load without a guard; a call before then, from another static initialiser,
// finds false and runs the eight-lane form, with the same results.
const bool g_haveWide = detectWide();
bool haveWide() { return g_haveWide; }

// The slots of two contexts as one vector: the high nibble's, the low
// nibble's, and the same for the second.
ZUN_AVX512_STEPS ZUN_FORCE_INLINE __m512i loadTwo(uint8_t* const* high, uint8_t* const* low) {
    __m512i v = _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high[0])));
    v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(low[0])), 1);
    v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(high[1])), 2);
    return _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(low[1])), 3);
}

// Steps contexts 0 .. m-1 (1 <= m <= 8) of a group whose slots are high[i]
// and low[i], those from m on naming context m - 1 again; returns the draw
// pointer past the draws taken.
ZUN_AVX512_STEPS const uint32_t* stepGroup(uint8_t* const* high, uint8_t* const* low, int m, uint32_t c,
                                           const uint32_t* draw) {
    const WideSteps& w = wideSteps();
    const __m512i pair0 = loadTwo(high, low), pair1 = loadTwo(high + 2, low + 2);
    const __m512i pair2 = loadTwo(high + 4, low + 4), pair3 = loadTwo(high + 6, low + 6);
    // Lane 8 i + k: the state that predicted bit 7 - k of c in context i.
    const __m512i at = _mm512_add_epi8(_mm512_load_si512(w.gatherBase), _mm512_set1_epi64(int64_t(w.nodes[c])));
    const __m512i states = _mm512_mask_blend_epi8(0xFFFFFFFF00000000ull, _mm512_permutex2var_epi8(pair0, at, pair1),
                                                  _mm512_permutex2var_epi8(pair2, at, pair3));

    const uint64_t ones = w.ones[c];
    const __m512i next0 = _mm512_mask_blend_epi8(
        _mm512_movepi8_mask(states), _mm512_permutex2var_epi8(_mm512_load_si512(w.next), states, _mm512_load_si512(w.next + 64)),
        _mm512_permutex2var_epi8(_mm512_load_si512(w.next + 128), states, _mm512_load_si512(w.next + 192)));
    const __m512i next1 = _mm512_mask_blend_epi8(
        _mm512_movepi8_mask(states),
        _mm512_permutex2var_epi8(_mm512_load_si512(w.next + 256), states, _mm512_load_si512(w.next + 320)),
        _mm512_permutex2var_epi8(_mm512_load_si512(w.next + 384), states, _mm512_load_si512(w.next + 448)));
    const __m512i climbed = _mm512_mask_blend_epi8(ones, next0, next1);

    // The random states, and for them the row of their bit in the tables
    // of 64 per bit; other lanes read entries that are not used.
    const uint64_t valid = m == 8 ? ~0ull : (1ull << (8 * m)) - 1;
    const uint64_t takers =
        _mm512_cmpge_epu8_mask(states, _mm512_set1_epi8(char(kFirstRandomState))) & valid;
    const __m512i row = _mm512_or_si512(_mm512_sub_epi8(states, _mm512_set1_epi8(char(kFirstRandomState))),
                                        _mm512_maskz_mov_epi8(ones, _mm512_set1_epi8(64)));
    const __m512i stay = _mm512_permutex2var_epi8(_mm512_load_si512(w.stay), row, _mm512_load_si512(w.stay + 64));
    const __m512i number =
        _mm512_permutex2var_epi8(_mm512_load_si512(w.threshold), row, _mm512_load_si512(w.threshold + 64));

    // Taker j takes draw j; it climbs when its draw lies below its threshold.
    const __m512i packed = _mm512_maskz_compress_epi8(takers, number);
    const __m512i thresholds = _mm512_load_si512(w.thresholds);
    const int count = __builtin_popcountll(takers);
    uint64_t below = 0;
    for (int j = 0; 16 * j < count; ++j) {
        __m128i piece;
        switch (j) {
            case 0: piece = _mm512_castsi512_si128(packed); break;
            case 1: piece = _mm512_extracti32x4_epi32(packed, 1); break;
            case 2: piece = _mm512_extracti32x4_epi32(packed, 2); break;
            default: piece = _mm512_extracti32x4_epi32(packed, 3); break;
        }
        const __m512i limit = _mm512_permutexvar_epi32(_mm512_cvtepu8_epi32(piece), thresholds);
        const __m512i r = _mm512_loadu_si512(draw + 16 * j);
        below |= uint64_t(_mm512_cmplt_epu32_mask(r, limit)) << (16 * j);
    }
    const uint64_t stays = takers & ~_pdep_u64(below, takers);
    const __m512i stepped = _mm512_mask_blend_epi8(stays, climbed, stay);

    // Back into the slots: each byte of a pair's slots either keeps its
    // value or takes its lane of `stepped`.
    __m512i back = _mm512_load_si512(w.back[c]);
    const uint64_t fromStepped = _mm512_test_epi8_mask(back, _mm512_set1_epi8(64));
    const __m512i sixteen = _mm512_set1_epi8(16);
    const __m512i pairs[4] = {pair0, pair1, pair2, pair3};
    for (int p = 0; 2 * p < m; ++p) {
        const __m512i out = _mm512_permutex2var_epi8(pairs[p], back, stepped);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(high[2 * p]), _mm512_castsi512_si128(out));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(low[2 * p]), _mm512_extracti32x4_epi32(out, 1));
        if (2 * p + 1 < m) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(high[2 * p + 1]), _mm512_extracti32x4_epi32(out, 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(low[2 * p + 1]), _mm512_extracti32x4_epi32(out, 3));
        }
        back = _mm512_mask_add_epi8(back, fromStepped, back, sixteen);
    }
    return draw + count;
}

// The whole set in groups of eight, in order; a context or two left over
// after the last whole group, or a set with a context that the vector form
// cannot step, go to the eight-lane form, which costs less for them.
ZUN_AVX512_STEPS void stepWide(HashedContext* contexts, int n, uint32_t c, const uint32_t*& drawOut) {
    const uint32_t* draw = drawOut;
    for (int g = 0; g < n; g += 8) {
        const int m = n - g < 8 ? n - g : 8;
        uint8_t* high[8];
        uint8_t* low[8];
        bool apart = m > 2;
        for (int i = 0; i < m && apart; ++i) {
            const HashedContext& context = contexts[g + i];
            high[i] = context.nibbleSlots[0];
            low[i] = context.nibbleSlots[1];
            apart = high[i] != low[i] && context.firstState == high[i] + 1;
        }
        if (!apart) {
            drawOut = draw;
            return stepAvx2(contexts + g, n - g, c, drawOut);
        }
        for (int i = m; i < 8; ++i) {
            high[i] = high[m - 1];
            low[i] = low[m - 1];
        }
        draw = stepGroup(high, low, m, c, draw);
    }
    drawOut = draw;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

void stepContexts(HashedContext* contexts, int n, uint32_t c, const uint32_t*& draw, bool vectors) {
    if (!vectors)
        stepContextsOneByOne(contexts, n, c, draw);
    else if (haveWide())
        stepWide(contexts, n, c, draw);
    else
        stepAvx2(contexts, n, c, draw);
}

bool stepContextsInVectors() { return useAvx2() && vectorSteps().fits; }

bool canStepAs(StepForm form) {
    switch (form) {
        case StepForm::oneByOne: return true;
        case StepForm::eightLanes: return stepContextsInVectors();
        case StepForm::wholeSet: return stepContextsInVectors() && haveWide();
    }
    return false;
}

void stepContextsAs(StepForm form, HashedContext* contexts, int n, uint32_t c, const uint32_t*& draw) {
    assert(canStepAs(form));
    switch (form) {
        case StepForm::oneByOne: return stepContextsOneByOne(contexts, n, c, draw);
        case StepForm::eightLanes: return stepAvx2(contexts, n, c, draw);
        case StepForm::wholeSet: return stepWide(contexts, n, c, draw);
    }
}
#else
void stepContexts(HashedContext* contexts, int n, uint32_t c, const uint32_t*& draw, bool) {
    stepContextsOneByOne(contexts, n, c, draw);
}

bool stepContextsInVectors() { return false; }

bool canStepAs(StepForm form) { return form == StepForm::oneByOne; }

void stepContextsAs(StepForm form, HashedContext* contexts, int n, uint32_t c, const uint32_t*& draw) {
    assert(canStepAs(form));
    (void)form;
    stepContextsOneByOne(contexts, n, c, draw);
}
#endif

}  // namespace zundle2
