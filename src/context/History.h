// History.h - the record of everything coded so far, shared by every model.
// A circular buffer of the coded bytes (the byte in progress is kept in its
// cell as a partial byte behind a leading 1), the bit and nibble positions,
// and the last four positions at which each byte value was completed.
// Written only by recordBit, once per coded bit; read by all models.
#pragma once

#include <cassert>
#include <cstdint>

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

inline void recordBit(uint32_t bit) {
    assert(g_bitPos < 8 && bit <= 1);
    const uint32_t mask = g_bufSize - 1;
    uint8_t& cell = g_buf[g_pos & mask];
    cell = uint8_t(cell * 2u + bit);
    g_c0 = cell;
    if (++g_bitPos == 8) {
        uint32_t* seen = g_lastSeen[cell];
        seen[3] = seen[2];
        seen[2] = seen[1];
        seen[1] = seen[0];
        seen[0] = g_pos;
        g_text = g_lastSeen[0][3] < g_lastSeen[32][3] ? 1u : 0u;
        g_bitPos = 0;
        g_c1 = cell;
        ++g_pos;
        g_buf[g_pos & mask] = 1;
        g_c0 = 1;
    }
    g_nibble = g_nibble * 2u + bit;
    if (g_nibble >= 16) {
        g_lastNibble = g_nibble - 16;
        g_nibble = 1;
    }
}

}  // namespace zundle2
