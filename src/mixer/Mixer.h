// Mixer.h - the count mixer: weighs the count pairs of all models into one
// probability and learns its weights from every coded bit.
// One of 16 weight sets is chosen per bit by the top three bits of the last
// byte and by the text indicator. The learning step rounds its quotients at
// random with draws from g_random, so its draws are part of the format.
#pragma once

#include <cassert>
#include <cstdint>

#include "context/History.h"

namespace zundle2 {

class Mixer {
public:
    static constexpr int kMaxInputs = 64;
    static constexpr int kMaxSets = 16;
    // Up to this many inputs the loops run over this many lanes.
    static constexpr int kFewLanes = 24;

    // A mixer with nSets (at most kMaxSets) weight sets, every weight 1.
    explicit Mixer(int nSets) { reset(nSets); }
    // An empty mixer with no weights set, for constant initialisation;
    // reset makes it usable.
    constexpr Mixer() = default;

    // Back to the state of a new mixer of nSets sets: every weight 1, no inputs.
    void reset(int nSets);

    // An input is a count pair (n0, n1), the evidence for a 0 and for a 1,
    // each in 0..65535, kept as one word: n0 | n1 << 16. A model whose counts
    // come from a table in that form passes them on with one load and one
    // store, and sums two pairs with one addition.
    static uint32_t pack(int32_t a, int32_t b) {
        assert(a >= 0 && a <= 65535 && b >= 0 && b <= 65535);
        return uint32_t(a) | uint32_t(b) << 16;
    }
    int32_t n0(int i) const { return int32_t(inputs[i] & 0xFFFF); }
    int32_t n1(int i) const { return int32_t(inputs[i] >> 16); }

    void add(int32_t a, int32_t b) {
        assert(nInputs < kMaxInputs);
        inputs[nInputs++] = pack(a, b);
    }
    void addToLast(int32_t a, int32_t b) {
        assert(nInputs > 0);
        set(nInputs - 1, n0(nInputs - 1) + a, n1(nInputs - 1) + b);
    }
    // Writes input i directly; i must be below the nInputs of the coming
    // predict. The models know their places, so the predictor
    // fills them in place and then sets nInputs once: the same inputs as
    // pushing them in order, without a running count on every push.
    void set(int i, int32_t a, int32_t b) { setPacked(i, pack(a, b)); }
    void setPacked(int i, uint32_t pair) {
        assert(i < kMaxInputs);
        inputs[i] = pair;
    }

    // Chooses the weight set and returns P(next bit = 1) in 0..4095.
    int32_t predict();
    // Learns from the coded bit y with the set chosen by predict; empties the inputs.
    void update(uint32_t y);

    // The bodies of predict and update, built once per instruction set.
    int32_t predictIn();
    void updateIn(uint32_t y);
    int prepareLanes(int n);

    // The input and weight rows start on cache lines, so that no vector load
    // of the loops straddles two lines.
    alignas(64) uint32_t inputs[kMaxInputs] = {};  // packed count pairs
    alignas(64) int32_t weights[kMaxSets * kMaxInputs] = {};  // set s, input i: [s * kMaxInputs + i]
    int32_t nSets = 0;
    int32_t nInputs = 0;
    int32_t selectedSet = 0;
    // The weighted sums of the update, formed by predict for the update that
    // follows it.
    uint32_t learnSum0 = 0;
    uint32_t learnSum1 = 0;
    bool learnSumsValid = false;
    // Inputs from here on are known to be (0, 0).
    int32_t clearedFrom = 0;
};

// One mixer per thread (see History.h); initCodingState gives it its 16 sets.
inline thread_local Mixer g_mixer;

}  // namespace zundle2
