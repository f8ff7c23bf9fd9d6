// History.h - the record of everything coded so far, shared by every model.
// A circular buffer of the coded bytes (the byte in progress is kept in its
// cell as a partial byte behind a leading 1), the bit and nibble positions,
// and the last four positions at which each byte value was completed.
// Written only by recordBit (recordBitAt), once per coded bit; read by all models.
#pragma once

#include <cassert>
#include <cstdint>
#include <type_traits>

namespace zundle2 {

// The shared coding state exists once per thread, so that separate threads can
// code separate files at the same time. Every variable is constant-initialised:
// an access is one thread-pointer-relative load, with no initialisation check.
inline thread_local uint32_t g_bufSize = 0;     // cells in g_buf, a power of two; 0 until a model exists
inline thread_local uint8_t* g_buf = nullptr;   // the history, addressed with (g_bufSize - 1) as mask
inline thread_local uint32_t g_pos = 0;         // whole bytes coded so far
inline thread_local uint32_t g_bitPos = 0;      // bits of the current byte coded so far, 0..7
inline thread_local uint32_t g_nibble = 1;      // bits of the current nibble behind a leading 1
inline thread_local uint32_t g_lastNibble = 0;  // value of the nibble completed last, 0..15
inline thread_local uint32_t g_lastSeen[256][4] = {};  // [c][k]: k-th most recent position where c ended
// Copies of the current cell and the one before it (c0 and c1), which every
// model reads several times per bit.
inline thread_local uint32_t g_c0 = 0;
inline thread_local uint32_t g_c1 = 0;
// textIndicator(), which changes only when a byte completes.
inline thread_local uint32_t g_text = 0;

// Clears the history to its start-up state; the buffer is detached, not freed.
void resetHistory();

// Makes `cells` zero-filled bytes (a power of two) the history buffer, with
// the leading 1 of the first partial byte in cell 0.
inline void attachHistory(uint8_t* cells, uint32_t size) {
    g_bufSize = size;
    g_buf = cells;
    g_buf[0] = 1;
    g_c0 = 1;
    g_c1 = cells[size - 1];
}

// Lets go of the buffer that attachHistory installed.
inline void detachHistory() {
    g_buf = nullptr;
    g_bufSize = 0;
}

inline uint32_t historyByte(uint32_t k) {
    return g_buf[(g_pos - k) & (g_bufSize - 1)];
}
// The current partial byte with its leading 1: g_buf[g_pos & (g_bufSize - 1)].
inline uint32_t c0() { return g_c0; }
// The last completed byte: historyByte(1).
inline uint32_t c1() { return g_c1; }

// 1 when the fourth-most-recent zero byte lies before the fourth-most-recent
// space: the data looks like text.
inline uint32_t textIndicator() { return g_text; }

// The per-bit steps are built for each bit position at which a model does
// work of its own: 0 (a byte begins), 3 (the decoder's prefetch) and 4 (a
// nibble begins); and once for positions 1, 2, 5, 6 and 7 together,
// kPlainBit, which reads g_bitPos where it needs the position. The checks of
// the position then fold away.
constexpr uint32_t kPlainBit = 8;
template <uint32_t k>
using BitPos = std::integral_constant<uint32_t, k>;

// The step built for position k.
constexpr uint32_t stepFor(uint32_t k) {
    return k == 0 || k == 3 || k == 4 ? k : kPlainBit;
}

// g_bitPos in the step built for kBitPos.
template <uint32_t kBitPos>
inline uint32_t bitPosIn() {
    return kBitPos == kPlainBit ? g_bitPos : kBitPos;
}

// For a caller that does not know the position: calls f(BitPos<k>()) with
// k = stepFor(position).
template <class F>
inline void atPosition(uint32_t position, F&& f) {
    switch (position) {
        case 0: f(BitPos<0>()); break;
        case 3: f(BitPos<3>()); break;
        case 4: f(BitPos<4>()); break;
        default: f(BitPos<kPlainBit>()); break;
    }
}
// At g_bitPos, and at the position that the next recorded bit leads to.
template <class F>
inline void atBitPos(F&& f) {
    atPosition(g_bitPos, f);
}
template <class F>
inline void atNextBitPos(F&& f) {
    atPosition((g_bitPos + 1) & 7, f);
}

// Records the next bit, in the step built for the position it leads to
// (0: the bit that completes a byte).
template <uint32_t kBitPos>
inline void recordBitAt(uint32_t bit) {
    assert(g_bitPos < 8 && stepFor((g_bitPos + 1) & 7) == kBitPos && bit <= 1);
    const uint32_t mask = g_bufSize - 1;
    uint8_t& cell = g_buf[g_pos & mask];
    cell = uint8_t(cell * 2u + bit);
    g_c0 = cell;
    g_bitPos = kBitPos == kPlainBit ? g_bitPos + 1 : kBitPos;
    if constexpr (kBitPos == 0) {
        uint32_t* seen = g_lastSeen[cell];
        seen[3] = seen[2];
        seen[2] = seen[1];
        seen[1] = seen[0];
        seen[0] = g_pos;
        g_text = g_lastSeen[0][3] < g_lastSeen[32][3] ? 1u : 0u;
        g_c1 = cell;
        ++g_pos;
        g_buf[g_pos & mask] = 1;
        g_c0 = 1;
    }
    if constexpr (kBitPos == 0 || kBitPos == 4) {
        g_lastNibble = g_nibble * 2u + bit - 16;
        g_nibble = 1;
    } else {
        g_nibble = g_nibble * 2u + bit;
    }
}

inline void recordBit(uint32_t bit) {
    atNextBitPos([bit](auto k) { recordBitAt<decltype(k)::value>(bit); });
}

}  // namespace zundle2
