// History.h - the record of everything coded so far, shared by every model.
// A circular buffer of the coded bytes (the byte in progress is kept in its
// cell as a partial byte behind a leading 1), the bit and nibble positions,
// and the last four positions at which each byte value was completed.
// Written only by recordAt (record), once per coded bit; read by all models.
#pragma once

#include <cassert>
#include <cstdint>
#include <type_traits>

namespace zundle2 {

// The per-bit steps are built for each bit position at which a model does
// work of its own: 0 (a byte begins), 3 (the decoder's prefetch) and 4 (a
// nibble begins); and once for positions 1, 2, 5, 6 and 7 together,
// kPlainBit, which reads the history's bitPos where it needs the position.
// The checks of the position then fold away.
constexpr uint32_t kPlainBit = 8;
template <uint32_t k>
using BitPos = std::integral_constant<uint32_t, k>;

// The step built for position k.
constexpr uint32_t stepFor(uint32_t k) {
    return k == 0 || k == 3 || k == 4 ? k : kPlainBit;
}

class History {
public:
    // Back to the start-up state; the buffer is detached, not freed.
    void reset();

    // Makes `cells` zero-filled bytes (a power of two) the history buffer,
    // with the leading 1 of the first partial byte in cell 0.
    void attach(uint8_t* cells, uint32_t size) {
        bufSize = size;
        buf = cells;
        buf[0] = 1;
        cell = buf;
        partial = 1;
        last = cells[size - 1];
    }
    // Lets go of the buffer that attach installed.
    void detach() {
        buf = nullptr;
        cell = nullptr;
        bufSize = 0;
    }

    // The byte k back (1: the last completed one; 0: the partial byte).
    uint32_t byte(uint32_t k) const { return buf[(pos - k) & (bufSize - 1)]; }
    // The byte at absolute position p.
    uint32_t at(uint32_t p) const { return buf[p & (bufSize - 1)]; }
    // The current partial byte with its leading 1: byte(0).
    uint32_t c0() const { return partial; }
    // The last completed byte: byte(1).
    uint32_t c1() const { return last; }
    // 1 when the fourth-most-recent zero byte lies before the fourth-most-recent
    // space: the data looks like text.
    uint32_t textIndicator() const { return text; }

    // bitPos in the step built for kBitPos.
    template <uint32_t kBitPos>
    uint32_t bitPosIn() const {
        return kBitPos == kPlainBit ? bitPos : kBitPos;
    }

    // Records the next bit, in the step built for the position it leads to
    // (0: the bit that completes a byte).
    template <uint32_t kBitPos>
    void recordAt(uint32_t bit);
    void record(uint32_t bit);

    uint32_t bufSize = 0;     // cells in buf, a power of two; 0 until attached
    uint8_t* buf = nullptr;   // the history, addressed with (bufSize - 1) as mask
    uint32_t pos = 0;         // whole bytes coded so far
    uint32_t bitPos = 0;      // bits of the current byte coded so far, 0..7
    uint32_t nibble = 1;      // bits of the current nibble behind a leading 1
    uint32_t lastNibble = 0;  // value of the nibble completed last, 0..15
    uint32_t lastSeen[256][4] = {};  // [c][k]: k-th most recent position where c ended

private:
    // Copies of the current cell and the one before it (c0 and c1), which
    // every model reads several times per bit, and textIndicator(), which
    // changes only when a byte completes.
    uint32_t partial = 0;
    uint32_t last = 0;
    uint32_t text = 0;
    // The cell of the partial byte, &buf[pos & (bufSize - 1)]: found once
    // a byte rather than on every bit.
    uint8_t* cell = nullptr;
};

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
// At the history's bit position, and at the position that the next recorded
// bit leads to.
template <class F>
inline void atBitPos(const History& h, F&& f) {
    atPosition(h.bitPos, f);
}
template <class F>
inline void atNextBitPos(const History& h, F&& f) {
    atPosition((h.bitPos + 1) & 7, f);
}

template <uint32_t kBitPos>
inline void History::recordAt(uint32_t bit) {
    assert(bitPos < 8 && stepFor((bitPos + 1) & 7) == kBitPos && bit <= 1);
    assert(cell == &buf[pos & (bufSize - 1)]);
    const uint32_t value = uint32_t(uint8_t(partial * 2u + bit));
    *cell = uint8_t(value);
    partial = value;
    bitPos = kBitPos == kPlainBit ? bitPos + 1 : kBitPos;
    if constexpr (kBitPos == 0) {
        uint32_t* seen = lastSeen[value];
        seen[3] = seen[2];
        seen[2] = seen[1];
        seen[1] = seen[0];
        seen[0] = pos;
        text = lastSeen[0][3] < lastSeen[32][3] ? 1u : 0u;
        last = value;
        ++pos;
        cell = &buf[pos & (bufSize - 1)];
        *cell = 1;
        partial = 1;
    }
    if constexpr (kBitPos == 0 || kBitPos == 4) {
        lastNibble = nibble * 2u + bit - 16;
        nibble = 1;
    } else {
        nibble = nibble * 2u + bit;
    }
}

inline void History::record(uint32_t bit) {
    atNextBitPos(*this, [this, bit](auto k) { recordAt<decltype(k)::value>(bit); });
}

}  // namespace zundle2
