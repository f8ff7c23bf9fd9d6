// Mixer.h - the count mixer: weighs the count pairs of all models into one
// probability and learns its weights from every coded bit.
// One of 16 weight sets is chosen per bit by the top three bits of the last
// byte and by the text indicator. The learning step rounds its quotients at
// random with draws from the run's generator, so its draws are part of the
// format.
#pragma once

#include <cassert>
#include <cstdint>

#include "Compiler.h"
#include "context/History.h"
#include "context/Random.h"

namespace zundle2 {

class Mixer {
public:
    static constexpr int kMaxInputs = 64;
    static constexpr int kMaxSets = 16;
    // Up to this many inputs the loops run over this many lanes.
    static constexpr int kFewLanes = 24;
    static constexpr int32_t kMaxMass = 32744;
    // The largest count mass whose weighted sums stay below 2^31 with weights
    // of at most 65535, plus the update's 48.
    static_assert(kMaxMass == 0x7FFFFFFF / (65535 + 48), "the count-mass bound follows from the weights");

    // A mixer with nSets (at most kMaxSets) weight sets, every weight 1.
    explicit Mixer(int nSets) { reset(nSets); }
    // An empty mixer with no weights set, for constant initialisation;
    // reset makes it usable.
    constexpr Mixer() = default;

    // Back to the state of a new mixer of nSets sets: every weight 1, no inputs.
    void reset(int nSets);

    // An input is a count pair (n0, n1), the evidence for a 0 and for a 1,
    // kept as one word: n0 | n1 << 16. The count mass of a bit, the sum of
    // all n0 and n1, is at most kMaxMass (the program's inputs reach 24486),
    // which keeps every sum of predict and update below 2^31, and every count
    // within a signed 16-bit half for the vector loops. A model whose counts
    // come from a table in that form passes them on with one load and one
    // store, and sums two pairs with one addition.
    static uint32_t pack(int32_t a, int32_t b) {
        assert(a >= 0 && a <= 65535 && b >= 0 && b <= 65535);
        return uint32_t(a) | uint32_t(b) << 16;
    }
    int32_t n0(int i) const { return int32_t(inputs[i] & 0xFFFF); }
    int32_t n1(int i) const { return int32_t(inputs[i] >> 16); }

    // A weight w (0 to 65535) is kept as w ^ 0x8000 in the low half of its
    // word, the high half 0: the low half, read as a signed 16-bit number,
    // is w - 32768, the factor that the 16-bit multiply-adds take as it
    // stands, and the update moves it with a saturating 16-bit addition.
    static uint32_t storedWeight(int32_t w) {
        assert(w >= 0 && w <= 65535);
        return uint32_t(w) ^ 0x8000;
    }
    static int32_t plainWeight(uint32_t stored) { return int32_t(stored ^ 0x8000); }
    int32_t weight(int set, int i) const { return plainWeight(weights[set * kMaxInputs + i]); }
    void setWeight(int set, int i, int32_t w) { weights[set * kMaxInputs + i] = storedWeight(w); }

    // Writes input i; i must be below the nInputs of the coming predict.
    // The models know their places, so they fill them in place and the
    // predictor then sets nInputs once.
    void set(int i, int32_t a, int32_t b) { setPacked(i, pack(a, b)); }
    void setPacked(int i, uint32_t pair) {
        assert(i < kMaxInputs);
        inputs[i] = pair;
    }

    // Chooses the weight set from the history and returns P(next bit = 1)
    // in 0..4095.
    int32_t predict(const History& history);
    // Learns from the coded bit y with the set chosen by predict and the
    // inputs it predicted from (without a predict since the last update: the
    // inputs as they are), with draws from `random`; empties the inputs.
    void update(Random& random, uint32_t y);

    // The same two steps for a caller that sets the next inputs before the
    // update: reserveDraws(y) takes the update's draws from `random` at the
    // place where update(y) would take them, so that other steps may take up
    // to drawsBetween draws after it, and works out the update's two
    // quotients, whose divisions then run while those steps do;
    // learnAndPredict then learns as update(y) would, from the inputs of the
    // last prediction, and predicts from the inputs set since. The inputs
    // are not emptied. Every learnAndPredict follows a reserveDraws.
    void reserveDraws(Random& random, uint32_t y, int drawsBetween = 0);
    int32_t learnAndPredict(const History& history);
    // The draws that an update learning from nInputs inputs takes, when its
    // sums are not 0: two for its quotients, then one per input.
    static constexpr int drawsToLearn(int nInputs) { return 2 + nInputs; }

    // The bodies of predict and of the update's learning, built once per
    // instruction set.
    int32_t predictIn(const History& history);
    void learnIn();
    int prepareLanes(int n);

    // The input and weight rows start on cache lines, so that no vector load
    // of the loops straddles two lines.
    alignas(64) uint32_t inputs[kMaxInputs] = {};  // packed count pairs
    alignas(64) uint32_t weights[kMaxSets * kMaxInputs] = {};  // set s, input i: [s * kMaxInputs + i], as storedWeight
    int32_t nSets = 0;
    int32_t nInputs = 0;
    int32_t selectedSet = 0;
    // The weighted sums of the update, formed by predict for the update that
    // follows it.
    uint32_t learnSums[2] = {};  // for a 0 and for a 1
    bool learnSumsValid = false;
    // The draws of the coming update were taken: its sums are not 0. Word 0
    // and 1 round its two quotients, word 2 + i input i. With a fewLanesKey
    // they always are, and the flag is left false then, which saves the
    // few-lanes path two stores: drawsTaken() says whether they were taken.
    // They stay where the generator keeps them: it refills no more until the
    // update (see reserveDraws), which refillsAtReserve checks in debug
    // builds.
    bool drawsReserved = false;
    const uint32_t* reserved = nullptr;
    bool drawsTaken() const { return drawsReserved || fewLanesKey != kNoFewLanes; }
    const Random* reservedFrom = nullptr;
    uint32_t refillsAtReserve = 0;
    // Set with the draws: the coded bit that the coming update learns, and
    // its quotients (2^32 - 1) / (the weighted sum of that bit's value) and
    // (2^32 - 1) / (both sums), each over 1024, rounded by words 0 and 1.
    uint32_t learnY = 0;
    uint32_t errY = 0;
    // A lane's step before rounding, n_y * errY - (n0 + n1) * errT, is
    // n0 * a + n1 * b with, for y = 1, a = -errT and b = errY - errT (for
    // y = 0 the other way round), for the 16-bit multiply-adds when both fit
    // (see fewLanesKey). They take a in the low and b in the high half:
    // errYInHalf, errY in the half of the coded bit's count, less errT in
    // each half, which the few-lanes update forms in a vector. It lies
    // between the two quotients, which GCC would otherwise form in a vector
    // for one store, with more instructions than without.
    uint32_t errYInHalf = 0;
    uint32_t errT = 0;
    // The inputs that the coming update learns from and their number: those
    // of the last prediction.
    int32_t learnN = 0;
    alignas(64) uint32_t learnInputs[kMaxInputs] = {};
    // Inputs from here on are known to be (0, 0).
    int32_t clearedFrom = 0;
    // The AVX2 loops run (see Cpu.h), as found by reset.
    bool avx2 = false;
    // When the coming update and the next predict may both take the AVX2
    // path of kFewLanes lanes: the number of inputs that predict must have,
    // which is learnN; otherwise kNoFewLanes. Set by the predict that formed
    // the update's sums, when it ran that path and both sums exceed 128, so
    // that every step of the update fits a signed 16-bit factor whatever
    // its draws; the update without a predict sets it back.
    static constexpr int32_t kNoFewLanes = -1;
    int32_t fewLanesKey = kNoFewLanes;

private:
    // For an update with no predict before it: the sums and inputs it learns
    // from, from the inputs as they are.
    void formLearnSums();
    // learnAndPredict on the AVX2 path of kFewLanes lanes, which fewLanesKey
    // allows, and on every other path.
#if defined(ZUN_HAVE_AVX2_PATH)
    ZUN_AVX2 int32_t learnAndPredictFewLanes(const History& history);
#endif
    int32_t learnAndPredictAnyLanes(const History& history);
};

inline void Mixer::reserveDraws(Random& random, uint32_t y, int drawsBetween) {
    assert(y <= 1);
    // A fewLanesKey comes with valid sums above 128.
    if (fewLanesKey == kNoFewLanes) {
        if (!learnSumsValid) formLearnSums();
        drawsReserved = learnSums[0] != 0 && learnSums[1] != 0;
        if (!drawsReserved) return;
    }
    assert(learnSumsValid && learnSums[0] != 0 && learnSums[1] != 0);
    // With the draws between produced now, no refill can move these before
    // the update. The padding lanes read up to kMaxInputs words past them,
    // which change nothing.
    static_assert(kMaxInputs <= Random::kSlack, "the padding lanes read past the draws");
    reserved = random.peek(drawsToLearn(learnN) + drawsBetween);
    random.consume(drawsToLearn(learnN));
    learnY = y;
    const uint32_t eY = (0xFFFFFFFFu / learnSums[y] + (reserved[0] & 1023)) >> 10;
    const uint32_t eT = (0xFFFFFFFFu / (learnSums[0] + learnSums[1]) + (reserved[1] & 1023)) >> 10;
    errY = eY;
    errT = eT;
    errYInHalf = eY << (y << 4);
#ifndef NDEBUG
    reservedFrom = &random;
    refillsAtReserve = random.refills();
#endif
}

// The choice of path is inline, so that the program's case costs its caller
// one comparison of the number of inputs it has just set.
inline int32_t Mixer::learnAndPredict(const History& history) {
#if defined(ZUN_HAVE_AVX2_PATH)
    // Expected, so that the call falls through rather than jumping back.
    if (__builtin_expect(nInputs == fewLanesKey, 1)) return learnAndPredictFewLanes(history);
#endif
    return learnAndPredictAnyLanes(history);
}

}  // namespace zundle2
