// Mixer.cpp - the mixer's prediction and its randomised weight update.
#include "mixer/Mixer.h"

#include <cstddef>

#include "Compiler.h"
#include "Cpu.h"
#include "context/Random.h"

#if defined(ZUN_HAVE_AVX2_PATH)
#include <immintrin.h>
#endif

namespace zundle2 {

void Mixer::reset(int sets) {
    assert(sets >= 1 && sets <= kMaxSets);
    nSets = sets;
    for (int i = 0; i < kMaxInputs; ++i) inputs[i] = 0;
    for (int i = 0; i < kMaxSets * kMaxInputs; ++i) weights[i] = storedWeight(i < nSets * kMaxInputs ? 1 : 0);
    nInputs = 0;
    selectedSet = 0;
    learnSums[0] = learnSums[1] = 0;
    learnSumsValid = false;
    drawsReserved = false;
    learnN = 0;
    for (int i = 0; i < kMaxInputs; ++i) learnInputs[i] = 0;
    clearedFrom = 0;
    avx2 = useAvx2();
    fewLanesKey = kNoFewLanes;
}

void Mixer::formLearnSums() {
    const int lanes = prepareLanes(nInputs);
    const uint32_t* w = weights + selectedSet * kMaxInputs;
    uint32_t s0 = 0, s1 = 0;
    for (int i = 0; i < lanes; ++i) {
        learnInputs[i] = inputs[i];
        s0 += uint32_t(plainWeight(w[i]) + 48) * (inputs[i] & 0xFFFF);
        s1 += uint32_t(plainWeight(w[i]) + 48) * (inputs[i] >> 16);
    }
    learnN = nInputs;
    learnSums[0] = s0;
    learnSums[1] = s1;
    learnSumsValid = true;
    fewLanesKey = kNoFewLanes;
}

// Inputs from n on are kept at (0, 0), so the loops can run over a fixed
// number of lanes, whole vectors without a tail; such an input changes no sum
// and no weight. They are cleared again only when the number of inputs
// changes (never, in the program).
int Mixer::prepareLanes(int n) {
    if (n != clearedFrom) {
        for (int i = n; i < kMaxInputs; ++i) inputs[i] = 0;
        clearedFrom = n;
    }
    return n <= kFewLanes ? kFewLanes : kMaxInputs;
}

// The probability from the weighted sums and the count masses of predict,
// which also keeps the sums that the update needs (the inputs it needs are
// in learnInputs).
// The update weighs every input with w + 48: the same sums plus 48 times
// the count mass. With the weights offset by -bias (bias * mass taken off
// dot0 and dot1), the sums come from the offset ones in one multiplication.
// After the AVX2 loops of kFewLanes lanes, the update may take them too when
// its factors are bound to fit (see fewLanesKey): both factors are at most
// ((2^32 - 1) / 129 + 1023) >> 10 = 32514 when both sums are above 128.
enum class Lanes {
    any,       // another path: no fewLanesKey
    few,       // the AVX2 loops of kFewLanes lanes
    fewAgain,  // those loops again, after a learning step on them: the
               // inputs, their number and fewLanesKey are the last predict's,
               // and the sums were valid throughout
};
// P(1) in 0..4095 from the weighted sums of the pairs' counts for a 0 and
// for a 1. Both are positive and below 2^31, so unsigned arithmetic gives the
// same quotients with plain shifts and an unsigned division.
ZUN_FORCE_INLINE static int32_t probability(uint32_t dot0, uint32_t dot1) {
    uint32_t d = 1 + dot1;
    uint32_t c = 1 + dot0 + d;
    while (c > 488281) {
        c >>= 2;
        d >>= 2;
    }
    return int32_t(d * 4095 / c);
}
template <uint32_t kBias = 0, Lanes kLanes = Lanes::any>
ZUN_FORCE_INLINE static int32_t mixed(Mixer& m, uint32_t dot0, uint32_t dot1, uint32_t mass0,
                                      uint32_t mass1) {
    const uint32_t s0 = dot0 + (kBias + 48) * mass0, s1 = dot1 + (kBias + 48) * mass1;
    m.learnSums[0] = s0;
    m.learnSums[1] = s1;
    if (kLanes == Lanes::fewAgain) {
        assert(m.learnN == m.nInputs && m.fewLanesKey == m.nInputs && m.learnSumsValid);
        if (s0 <= 128 || s1 <= 128) m.fewLanesKey = Mixer::kNoFewLanes;
    } else {
        m.learnN = m.nInputs;
        m.learnSumsValid = true;
        m.fewLanesKey = kLanes == Lanes::few && s0 > 128 && s1 > 128 ? m.nInputs : Mixer::kNoFewLanes;
    }
    return probability(dot0 + kBias * mass0, dot1 + kBias * mass1);
}

template <int kLanes>
ZUN_FORCE_INLINE static int32_t mix(Mixer& m) {
    const uint32_t* __restrict w = m.weights + m.selectedSet * Mixer::kMaxInputs;
    const uint32_t* __restrict in = m.inputs;
    // Unsigned, so that no sum is left to signed overflow; the count mass of a
    // bit keeps all of them below 2^31.
    uint32_t dot0 = 0, dot1 = 0, mass0 = 0, mass1 = 0;
    for (int i = 0; i < kLanes; ++i) {
        m.learnInputs[i] = in[i];
        const uint32_t a0 = in[i] & 0xFFFF, a1 = in[i] >> 16;
        dot0 += uint32_t(Mixer::plainWeight(w[i])) * a0;
        dot1 += uint32_t(Mixer::plainWeight(w[i])) * a1;
        mass0 += a0;
        mass1 += a1;
    }
    return mixed(m, dot0, dot1, mass0, mass1);
}

template <int kLanes>
ZUN_FORCE_INLINE static void learn(Mixer& m) {
    uint32_t* __restrict w = m.weights + m.selectedSet * Mixer::kMaxInputs;
    const uint32_t* __restrict in = m.learnInputs;
    const bool drawsTaken = m.drawsTaken();
    m.learnSumsValid = false;
    m.fewLanesKey = Mixer::kNoFewLanes;
    if (!drawsTaken) return;
    m.drawsReserved = false;
    assert(m.reservedFrom->refills() == m.refillsAtReserve);

    const uint32_t* __restrict r = m.reserved + 2;  // one draw per input; the
    // padding lanes read words that are not draws
    const uint32_t shift = m.learnY ? 16 : 0;  // the count of the coded bit's value
    const uint32_t eY = m.errY, eT = m.errT;
    for (int i = 0; i < kLanes; ++i) {
        const uint32_t mine = (in[i] >> shift) & 0xFFFF;
        const uint32_t both = (in[i] & 0xFFFF) + (in[i] >> 16);
        const int32_t t = int32_t(mine * eY - both * eT + (r[i] & 255));
        int32_t nw = Mixer::plainWeight(w[i]) + (t >> 8);  // arithmetic: rounds towards minus infinity
        nw = nw < 1 ? 1 : nw;
        w[i] = Mixer::storedWeight(nw > 65535 ? 65535 : nw);
    }
}

ZUN_FORCE_INLINE int32_t Mixer::predictIn(const History& history) {
    selectedSet = int32_t((history.c1() >> 5) + 8 * history.textIndicator());  // as in predictInAvx2
    return prepareLanes(nInputs) == kFewLanes ? mix<kFewLanes>(*this) : mix<kMaxInputs>(*this);
}

ZUN_FORCE_INLINE void Mixer::learnIn() {
    if (learnN <= kFewLanes)
        learn<kFewLanes>(*this);
    else
        learn<kMaxInputs>(*this);
}

// The same code twice, for the baseline instruction set and for AVX2 (eight
// lanes and 16-bit multiply-adds), chosen by useAvx2 at reset. Both
// are functions of their own, so that the choice itself is a test and a jump,
// not a function that saves every register for a body it may not run.
#if defined(ZUN_HAVE_AVX2_PATH)
namespace {

// The loops' constant vectors, as memory: GCC builds such a constant from an
// immediate on every call, with an operation on the port that the multiply-adds
// and shuffles need, where a load or a memory operand costs none. The empty asm
// hides what the pointer points to, so that the loads stay loads.
struct alignas(32) LaneConstants {
    int32_t low8[8];       // 255: the draw's rounding bits
    uint32_t lowest[8];     // the stored weight 1, the lower bound
    uint8_t stepBytes[32];  // bytes 1 and 2 of each word, then two zero bytes: its step
    // For the predict's sums (dot0, dot1, packed mass, packed mass):
    uint8_t massWords[16];   // the packed mass's halves as words 0 and 1, again as 2 and 3
    uint32_t massFactors[4];  // mass times these, added to the sums: the update's, the prediction's
    int32_t lessFew[4];       // these added to the sums leave no sign bit in signs when both exceed 128
    uint32_t signs[4];        // the sign bits of the update's sums
};
constexpr uint32_t kLowest = 0x8001;
constexpr LaneConstants kLaneConstants = {
    {255, 255, 255, 255, 255, 255, 255, 255},
    {kLowest, kLowest, kLowest, kLowest, kLowest, kLowest, kLowest, kLowest},
    {1, 2, 0x80, 0x80, 5, 6, 0x80, 0x80, 9, 10, 0x80, 0x80, 13, 14, 0x80, 0x80,  // per 128-bit half
     1, 2, 0x80, 0x80, 5, 6, 0x80, 0x80, 9, 10, 0x80, 0x80, 13, 14, 0x80, 0x80},
    {8, 9, 0x80, 0x80, 10, 11, 0x80, 0x80, 8, 9, 0x80, 0x80, 10, 11, 0x80, 0x80},
    {32768 + 48, 32768 + 48, 32768, 32768},
    {-129, -129, 0, 0},
    {0x80000000, 0x80000000, 0, 0}};
ZUN_FORCE_INLINE const LaneConstants& laneConstants() {
    const LaneConstants* k = &kLaneConstants;
    __asm__("" : "+r"(k));
    return *k;
}
template <typename T, std::size_t kN>
ZUN_AVX2 ZUN_FORCE_INLINE __m256i laneVector(const T (&v)[kN]) {
    static_assert(sizeof(v) == 32, "one vector");
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
}

template <typename T, std::size_t kN>
ZUN_AVX2 ZUN_FORCE_INLINE __m128i laneVector128(const T (&v)[kN]) {
    static_assert(sizeof(v) == 16, "one 128-bit vector");
    return _mm_load_si128(reinterpret_cast<const __m128i*>(v));
}

// mix<kFewLanes> by hand, with 16-bit multiply-adds. The count mass of a bit
// is at most 32744, so every count fits a signed 16-bit half, and the packed
// pairs add up without a carry between the halves. A weight w enters as
// w - 32768, its stored low half: the multiply-add of a pair with the stored
// word gives n0 (w - 32768), with the word shifted by 16 bits n1 (w - 32768);
// the 32768 times the mass that this takes off is added back at the end. All sums are exact modulo 2^32, and the true sums
// lie below 2^31.
template <Lanes kLanes = Lanes::few>
ZUN_AVX2 ZUN_FORCE_INLINE int32_t mixFewAvx2(Mixer& m) {
    static_assert(Mixer::kFewLanes == 24, "three vectors of eight lanes");
    // The row's offset in bytes, unsigned: one shift, no sign extension, and
    // no second shift for the scale of the words.
    const uint32_t rowBytes = uint32_t(m.selectedSet) * uint32_t(sizeof(m.weights[0]) * Mixer::kMaxInputs);
    const uint32_t* w = reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(m.weights) + rowBytes);
    __m256i dot0 = _mm256_setzero_si256(), dot1 = dot0, mass = dot0;
    for (int k = 0; k < Mixer::kFewLanes; k += 8) {
        const __m256i in = _mm256_load_si256(reinterpret_cast<const __m256i*>(m.inputs + k));
        _mm256_store_si256(reinterpret_cast<__m256i*>(m.learnInputs + k), in);
        const __m256i stored = _mm256_load_si256(reinterpret_cast<const __m256i*>(w + k));
        dot0 = _mm256_add_epi32(dot0, _mm256_madd_epi16(in, stored));
        dot1 = _mm256_add_epi32(dot1, _mm256_madd_epi16(in, _mm256_slli_epi32(stored, 16)));
        mass = _mm256_add_epi32(mass, in);
    }
    // Per half: dot0, dot1 and the packed mass of its lanes, then both halves added.
    const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(dot0, dot1), _mm256_hadd_epi32(mass, mass));
    const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    // mixed<32768, kLanes> in a vector: (s0, s1, p0, p1), the update's sums
    // and the dots that the probability takes, are both dots plus the masses
    // times 32768 + 48 and times 32768.
    const LaneConstants& lanes = laneConstants();
    const __m128i masses = _mm_shuffle_epi8(sums, laneVector128(lanes.massWords));
    assert(uint32_t(_mm_cvtsi128_si32(masses)) + uint32_t(_mm_extract_epi32(masses, 1)) <= uint32_t(Mixer::kMaxMass));
    const __m128i v = _mm_add_epi32(_mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 1, 0)),
                                    _mm_mullo_epi32(masses, laneVector128(lanes.massFactors)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(m.learnSums), v);
    // Both sums lie below 2^31, so a sum less 129 is negative when the sum
    // is at most 128.
    const bool fits = _mm_testz_si128(_mm_add_epi32(v, laneVector128(lanes.lessFew)), laneVector128(lanes.signs));
    if (kLanes == Lanes::fewAgain) {
        assert(m.learnN == m.nInputs && m.fewLanesKey == m.nInputs && m.learnSumsValid);
        if (!fits) m.fewLanesKey = Mixer::kNoFewLanes;
    } else {
        m.learnN = m.nInputs;
        m.learnSumsValid = true;
        m.fewLanesKey = fits ? m.nInputs : Mixer::kNoFewLanes;
    }
    return probability(uint32_t(_mm_extract_epi32(v, 2)), uint32_t(_mm_extract_epi32(v, 3)));
}

// learn<kFewLanes> by hand: a lane's step before rounding is one 16-bit
// multiply-add of its pair with the factors a and b, whose halves fit as
// fewLanesKey makes sure; the update has its draws then, as both its sums
// are not 0. Only for learnAndPredict, whose predict forms the next sums at
// once, so the sums are not marked as used.
// A step, t >> 8, lies within +-463: the pair's count of a value is at most
// its sum over 49 (every weight is at least 1), and its quotient over 1024 at
// most 2^22 over that sum, plus 1. So bytes 1 and 2 of t are the step as a
// signed 16-bit number, which one shuffle moves to the low half with the
// high half 0; its saturating addition to the stored weight, then the lower
// bound, clamps the weight to 1..65535 and leaves the high half 0.
ZUN_AVX2 ZUN_FORCE_INLINE void learnFewAvx2(Mixer& m) {
    assert(m.drawsTaken() && (m.errY | m.errT) < 32768);
    assert(m.reservedFrom->refills() == m.refillsAtReserve);
    const __m256i factors = _mm256_sub_epi16(_mm256_set1_epi32(int32_t(m.errYInHalf)), _mm256_set1_epi16(int16_t(m.errT)));
    const LaneConstants& lanes = laneConstants();
    const __m256i low8 = laneVector(lanes.low8), lowest = laneVector(lanes.lowest),
                  stepBytes = laneVector(lanes.stepBytes);
    // The empty asm keeps the row's address in one register, which the loads
    // and stores then take with a displacement; GCC would otherwise form
    // every vector's address with an instruction of its own.
    uint32_t* w = m.weights + uint32_t(m.selectedSet) * Mixer::kMaxInputs;
    __asm__("" : "+r"(w));
    const uint32_t* r = m.reserved + 2;  // one draw per input; the padding lanes read words that are not draws
    for (int k = 0; k < Mixer::kFewLanes; k += 8) {
        const __m256i in = _mm256_load_si256(reinterpret_cast<const __m256i*>(m.learnInputs + k));
        const __m256i draws = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + k));
        const __m256i t = _mm256_add_epi32(_mm256_madd_epi16(in, factors), _mm256_and_si256(draws, low8));
        __m256i* wk = reinterpret_cast<__m256i*>(w + k);
        const __m256i nw = _mm256_adds_epi16(_mm256_load_si256(wk), _mm256_shuffle_epi8(t, stepBytes));
        _mm256_store_si256(wk, _mm256_max_epi16(nw, lowest));
    }
}

ZUN_AVX2 ZUN_FORCE_INLINE int32_t predictInAvx2(Mixer& m, const History& h) {
    m.selectedSet = int32_t((h.c1() >> 5) + 8 * h.textIndicator());
    return m.prepareLanes(m.nInputs) == Mixer::kFewLanes ? mixFewAvx2(m) : mix<Mixer::kMaxInputs>(m);
}
ZUN_AVX2 int32_t predictAvx2(Mixer& m, const History& h) { return predictInAvx2(m, h); }
ZUN_AVX2 void learnAvx2(Mixer& m) { m.learnIn(); }
// One call per bit: the update's work also covers the time in which the
// stores of the new inputs reach the cache, which the predict's loads wait for.
ZUN_AVX2 ZUN_NOINLINE int32_t learnAndPredictWideAvx2(Mixer& m, const History& h) {
    m.learnIn();
    return predictInAvx2(m, h);
}
ZUN_NOINLINE int32_t predictBaseline(Mixer& m, const History& h) { return m.predictIn(h); }
ZUN_NOINLINE void learnBaseline(Mixer& m) { m.learnIn(); }
ZUN_NOINLINE int32_t learnAndPredictBaseline(Mixer& m, const History& h) {
    m.learnIn();
    return m.predictIn(h);
}
}  // namespace

int32_t Mixer::predict(const History& h) { return avx2 ? predictAvx2(*this, h) : predictBaseline(*this, h); }
void Mixer::update(Random& random, uint32_t y) {
    reserveDraws(random, y);
    avx2 ? learnAvx2(*this) : learnBaseline(*this);
    nInputs = 0;
}
// With at most kFewLanes inputs, as many as the last predict had, and
// factors that fit (the program's case, once both sums exceed 128), both
// halves run here; the wide lanes have a function of their own, so that this
// path needs no stack frame for their registers. The inputs from nInputs on
// were cleared by that predict.
ZUN_AVX2 int32_t Mixer::learnAndPredictFewLanes(const History& h) {
    assert(nInputs == fewLanesKey && nInputs == clearedFrom && nInputs <= kFewLanes && avx2);
    learnFewAvx2(*this);
    selectedSet = int32_t((h.c1() >> 5) + 8 * h.textIndicator());
    return mixFewAvx2<Lanes::fewAgain>(*this);
}
int32_t Mixer::learnAndPredictAnyLanes(const History& h) {
    return avx2 ? learnAndPredictWideAvx2(*this, h) : learnAndPredictBaseline(*this, h);
}
#else
int32_t Mixer::predict(const History& h) { return predictIn(h); }
void Mixer::update(Random& random, uint32_t y) {
    reserveDraws(random, y);
    learnIn();
    nInputs = 0;
}
int32_t Mixer::learnAndPredictAnyLanes(const History& h) {
    learnIn();
    return predictIn(h);
}
#endif

static_assert((-1 >> 1) == -1, "the weight update needs an arithmetic right shift");

}  // namespace zundle2
