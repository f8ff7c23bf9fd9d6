// SharedStateHelpers.h - test helpers for the globals that the model's pieces
// share: a small history buffer in place of the Predictor's 16 MiB one, byte
// recording, and a way to choose the next draws of g_random.
#pragma once

#include <cassert>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "context/History.h"
#include "context/Random.h"

namespace zundle2::test {

// Installs a zero-filled history buffer of `size` cells (a power of two) with
// the leading 1 of the first partial byte, as the Predictor's constructor does,
// and detaches it again on destruction.
class SmallHistory {
public:
    explicit SmallHistory(uint32_t size = 1024) : cells(size) { attachHistory(cells.data(), size); }
    ~SmallHistory() { detachHistory(); }
    SmallHistory(const SmallHistory&) = delete;
    SmallHistory& operator=(const SmallHistory&) = delete;

private:
    std::vector<uint8_t> cells;
};

// Records the 8 bits of c, most significant first.
inline void recordByte(uint32_t c) {
    for (int i = 7; i >= 0; --i) recordBit((c >> i) & 1);
}

// Arranges g_random so that its next draws return `draws`, in order.
inline void forceDraws(std::initializer_list<uint32_t> draws) {
    uint32_t* next = g_random.upcoming(int(draws.size()));
    for (uint32_t v : draws) *next++ = v;
}

// Number of draws taken from `before` to reach the current g_random, up to
// `limit`; -1 if it is further than that (or behind).
inline int drawsSince(const Random& before, int limit = 64) {
    const uint64_t n = g_random.draws() - before.draws();
    return n <= uint64_t(limit) ? int(n) : -1;
}

}  // namespace zundle2::test
