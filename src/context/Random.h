// Random.h - the model's one pseudo-random sequence, and the byte-hash table
// that its first 2048 draws fill.
// A lagged-Fibonacci generator (lags 24 and 55, combined by xor) with a fixed
// seed. Every draw is part of the compressed format: the decompressor must draw
// the same numbers at the same moments as the compressor.
#pragma once

#include <cstdint>

namespace zundle2 {

class Random {
public:
    constexpr Random() { seed(); }

    // Puts the generator back to its start-up state.
    constexpr void seed() {
        index = 0;
        x[0] = 123456789u;
        x[1] = 987654321u;
        for (int i = 2; i < 55; ++i) x[i] = x[i - 1] * 11u + ((x[i - 2] * 19u) >> 4);
    }

    uint32_t next() {
        if (++index == 55) index = 0;
        x[index] ^= x[index >= 24 ? index - 24 : index + 31];
        return x[index];
    }

    // The next n draws, in order, into out: the same numbers as n calls of
    // next(), produced a run of state words at a time.
    void fill(uint32_t* out, int n) {
        while (n > 0) {
            int j = index + 1 == 55 ? 0 : index + 1;
            const int end = j + n < 55 ? j + n : 55;
            const int first = j;
            // Words below 24 combine with a word of the previous round,
            // the others with one already renewed in this round.
            for (; j < end && j < 24; ++j) x[j] ^= x[j + 31];
            for (; j < end; ++j) x[j] ^= x[j - 24];
            for (int k = first; k < end; ++k) *out++ = x[k];
            n -= end - first;
            index = end - 1;
        }
    }

    uint32_t x[55] = {};
    int32_t index = 0;
};

// One generator per thread (see History.h), seeded at compile time.
inline thread_local Random g_random;

// g_byteHash[row][i]: random words that turn bytes and small numbers into
// context hashes. Rows 0 to 2 are read; all 8 rows are filled because their
// draws move the generator on.
inline thread_local uint32_t g_byteHash[8][256] = {};

// Fills g_byteHash from g_random: row 7 first, row 0 last (2048 draws).
void fillByteHash();

}  // namespace zundle2
