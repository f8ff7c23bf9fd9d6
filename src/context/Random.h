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
    Random() { seed(); }

    // Puts the generator back to its start-up state.
    void seed();

    uint32_t next() {
        if (++index == 55) index = 0;
        x[index] ^= x[index >= 24 ? index - 24 : index + 31];
        return x[index];
    }

    uint32_t x[55];
    int32_t index;
};

extern Random g_random;

// g_byteHash[row][i]: random words that turn bytes and small numbers into
// context hashes. Rows 0 to 2 are read; all 8 rows are filled because their
// draws move the generator on.
extern uint32_t g_byteHash[8][256];

// Fills g_byteHash from g_random: row 7 first, row 0 last (2048 draws).
void fillByteHash();

}  // namespace zundle2
