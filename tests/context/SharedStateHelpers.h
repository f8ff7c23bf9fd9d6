// SharedStateHelpers.h - test helpers for the state that the model's pieces
// share in a run (RunState): one such state for the tests of single pieces,
// a small history buffer in place of the Predictor's 16 MiB one, byte
// recording, and a way to choose the next draws of the generator.
#pragma once

#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "context/History.h"
#include "context/Random.h"
#include "models/RunState.h"

namespace zundle2::test {

// The run state that tests of single pieces share; resetState() brings it
// to the start of a run (no history buffer attached).
inline RunState& state() {
    static const std::unique_ptr<RunState> s = std::make_unique<RunState>();
    return *s;
}
inline History& history() { return state().history; }
inline void resetState() { state().reset(); }

// Attaches a zero-filled history buffer of `size` cells (a power of two) to
// `h` (by default the shared state's), with the leading 1 of the first
// partial byte, as the Predictor's constructor does, and detaches it again
// on destruction.
class SmallHistory {
public:
    explicit SmallHistory(uint32_t size = 1024, History& h = history()) : h(h), cells(size) {
        h.attach(cells.data(), size);
    }
    ~SmallHistory() { h.detach(); }
    SmallHistory(const SmallHistory&) = delete;
    SmallHistory& operator=(const SmallHistory&) = delete;

private:
    History& h;
    std::vector<uint8_t> cells;
};

// Records the 8 bits of c, most significant first.
inline void recordByte(uint32_t c, History& h = history()) {
    for (int i = 7; i >= 0; --i) h.record((c >> i) & 1);
}

// Arranges the generator so that its next draws return `draws`, in order.
inline void forceDraws(std::initializer_list<uint32_t> draws, Random& random = state().random) {
    uint32_t* next = random.upcoming(int(draws.size()));
    for (uint32_t v : draws) *next++ = v;
}

// Number of draws taken from `before` to reach `now`, up to `limit`; -1 if
// it is further than that (or behind).
inline int drawsSince(const Random& before, int limit = 64, const Random& now = state().random) {
    const uint64_t n = now.draws() - before.draws();
    return n <= uint64_t(limit) ? int(n) : -1;
}

}  // namespace zundle2::test
