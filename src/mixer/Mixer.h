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

    explicit Mixer(int nSets);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // Back to the state of a new mixer: every weight 1, no inputs.
    void reset();

    void add(int32_t a, int32_t b) {
        assert(nInputs < kMaxInputs);
        n0[nInputs] = a;
        n1[nInputs] = b;
        ++nInputs;
    }
    void addToLast(int32_t a, int32_t b) {
        assert(nInputs > 0);
        n0[nInputs - 1] += a;
        n1[nInputs - 1] += b;
    }

    // Chooses the weight set and returns P(next bit = 1) in 0..4095.
    int32_t predict();
    // Learns from the coded bit y with the set chosen by predict; empties the inputs.
    void update(uint32_t y);

    int32_t nSets;
    int32_t* n0;
    int32_t* n1;
    int32_t* weights;
    int32_t nInputs = 0;
    int32_t selectedSet = 0;
};

extern Mixer g_mixer;

}  // namespace zundle2
