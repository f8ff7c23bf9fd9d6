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
    static constexpr int kLag = 55;
    static constexpr int kBlock = 4096;  // draws produced per refill
    static constexpr int kSlack = 64;    // readable words past any take()
    // Draws kept before the next one at a refill (see refill).
    static constexpr int kHistory = 440;

    constexpr Random() { seed(); }

    // Puts the generator back to its start-up state.
    constexpr void seed() {
        uint32_t x[kLag] = {};
        x[0] = 123456789u;
        x[1] = 987654321u;
        for (int i = 2; i < kLag; ++i) x[i] = x[i - 1] * 11u + ((x[i - 2] * 19u) >> 4);
        // Draw t renews word t mod 55, so the seed words stand for the draws
        // -54 .. 0 in this order: x[1] .. x[54], then x[0].
        for (int k = 0; k < kLag - 1; ++k) buf[k] = x[k + 1];
        buf[kLag - 1] = x[0];
        pos = end = kLag;
        dropped = 0;
    }

    uint32_t next() {
        if (pos == end) refill();
        return buf[pos++];
    }

    // For a run of steps that each may or may not draw: peek makes the next
    // n draws (n <= kBlock) readable, consume(k) takes the first k of them.
    // The kSlack words after them may be read too but are not draws yet.
    const uint32_t* peek(int n) {
        if (end - pos < n) refill();
        return buf + pos;
    }
    void consume(int k) { pos += k; }
    // The next n draws, taken.
    const uint32_t* take(int n) {
        const uint32_t* p = peek(n);
        consume(n);
        return p;
    }

    // The draw taken k draws before the last one (0: the last), k < kLag,
    // once kLag draws are taken or seeded.
    uint32_t recent(int k) const { return buf[pos - 1 - k]; }
    // Times the buffer was refilled, which moves the draws in it.
    uint32_t refills() const { return refillCount; }

    // Draws taken since seeding.
    uint64_t draws() const { return dropped + uint64_t(pos - kLag); }

    // For tests: the next n draws, to overwrite before they are taken.
    uint32_t* upcoming(int n) { return const_cast<uint32_t*>(peek(n)); }

private:
    // Keeps the kHistory draws before pos (or all there are) and those
    // already produced, and produces kBlock more: each draw is the xor of the
    // draws 55 and 24 before it.
    void refill();

    // Kept draws (fewer than kHistory + 8 + kBlock), a new block, the slack.
    alignas(64) uint32_t buf[kHistory + 8 + 2 * kBlock + kSlack] = {};
    int32_t pos = kLag;   // the next draw
    int32_t end = kLag;   // draws produced up to here
    uint64_t dropped = 0;  // draws moved out of the front of buf by refills
    uint32_t refillCount = 0;
};

// byteHash[row][i]: random words that turn bytes and small numbers into
// context hashes. Rows 0 to 2 are read; all 8 rows are filled because their
// draws move the generator on.
using ByteHash = uint32_t[8][256];

// Fills byteHash from the generator: row 7 first, row 0 last (2048 draws).
void fillByteHash(ByteHash& byteHash, Random& random);

}  // namespace zundle2
