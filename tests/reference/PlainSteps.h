// PlainSteps.h - the model's pieces in their plain form, one call per step,
// for tests that check the optimised forms against them: a hashed context's
// whole byte-boundary step and its per-bit count pair, and the mixer's input
// pushes, the match model's vote, and the generator in its classic form.
#pragma once

#include <cassert>
#include <cstdint>

#include "context/HashedContext.h"
#include "context/History.h"
#include "context/Random.h"
#include "mixer/Mixer.h"
#include "models/MatchModel.h"

namespace zundle2::plain {

// At a byte boundary: steps the states that predicted the byte just
// completed (c1) and looks up the context with hash h, taking the draws from
// `random`.
inline void setContext(HashedContext& context, uint32_t h, const History& history, Random& random) {
    const uint32_t* const first = random.peek(8);
    const uint32_t* draw = first;
    context.setContext(h, ByteSteps(history.c1()), draw);
    random.consume(int(draw - first));
}

// For every bit: after the fourth bit looks up the context extended by the
// high nibble; returns the count pair of the state for the next bit, packed
// as the mixer keeps it.
inline uint32_t select(HashedContext& context, const History& history, const ByteHash& byteHash) {
    if (history.bitPos == 4)
        context.lookupNibble(byteHash, HashedContext::nibbleTerm(byteHash, history.lastNibble));
    return context.evidenceFor(history.bitPos >> 2, history.nibble);
}

// Appends the pair (a, b) as the mixer's next input.
inline void add(Mixer& mixer, int32_t a, int32_t b) {
    assert(mixer.nInputs < Mixer::kMaxInputs);
    mixer.set(mixer.nInputs++, a, b);
}
// Adds (a, b) to the mixer's last input.
inline void addToLast(Mixer& mixer, int32_t a, int32_t b) {
    assert(mixer.nInputs > 0);
    const int i = mixer.nInputs - 1;
    mixer.set(i, mixer.n0(i) + a, mixer.n1(i) + b);
}

// select, with its pair added to the mixer's last input.
inline void addCounts(HashedContext& context, Mixer& mixer, const History& history, const ByteHash& byteHash) {
    const uint32_t pair = select(context, history, byteHash);
    addToLast(mixer, int32_t(pair & 0xFFFF), int32_t(pair >> 16));
}

// For every bit, after the match model's byte boundary: each pointer whose
// byte still agrees with the bits coded so far votes for its next bit with
// its strength; one that disagrees is freed. Returns the pair (n0, n1).
inline void matchVote(MatchModel& model, const History& history, int32_t& n0, int32_t& n1) {
    const uint32_t bitPos = history.bitPos;
    uint32_t z0 = 0, z1 = 0;
    for (int i = 0; i < 4; ++i) {
        if (model.matchPtr[i] == 0) continue;
        const uint32_t predicted = history.at(model.matchPtr[i]);
        if (((predicted + 256) >> (8 - bitPos)) != history.c0()) {
            model.matchPtr[i] = model.matchStart[i] = 0;
            continue;
        }
        const uint32_t s = MatchModel::strength(model.matchPtr[i] - model.matchStart[i]);
        if ((predicted >> (7 - bitPos)) & 1)
            z1 += s;
        else
            z0 += s;
    }
    n0 = int32_t(z0);
    n1 = int32_t(z1);
}

// The generator in its classic form, 55 words and the index of the word
// renewed last: randomWord(r, randomIndex(r)) is the last draw.
inline int32_t randomIndex(const Random& r) { return int32_t(r.draws() % Random::kLag); }
inline uint32_t randomWord(const Random& r, int k) {
    return r.recent(int((r.draws() + Random::kLag - uint64_t(k) % Random::kLag) % Random::kLag));
}

}  // namespace zundle2::plain
