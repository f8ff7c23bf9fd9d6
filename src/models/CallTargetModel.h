// CallTargetModel.h - predicts the displacement bytes of x86 relative calls.
// The byte 0xE8 opens a CALL whose next four bytes are a little-endian
// displacement; displacement plus the position of the call is the absolute
// target, which repeats across calls of one subroutine. Targets learned from
// coded calls predict the top three displacement bytes of later calls, more
// strongly the more bytes already agree. One mixer input.
#pragma once

#include <cstdint>

#include "Compiler.h"
#include "context/History.h"
#include "models/RunState.h"

namespace zundle2 {

struct CallTarget {
    uint32_t target;  // displacement + position of its 0xE8 byte
    uint8_t count;    // times learned since taken; 0 = never written
};

class CallTargetModel {
public:
    static constexpr int kFirstInput = 17;
    static constexpr int kInputs = 1;
    // The most count mass of its pair: a count of 255 for byte 3 (times 16)
    // and for byte 2 (times 4), which may set the two halves.
    static constexpr uint32_t kMaxMass = 255 * (16 + 4);

    // Learns at byte boundaries, then writes its count pair.
    void update(RunState& s) {
        atBitPos(s.history, [this, &s](auto k) { updateAt<decltype(k)::value>(s); });
    }
    // The step built for kBitPos (see stepFor).
    template <uint32_t kBitPos>
    void updateAt(RunState& s);

    CallTarget callTargets[256] = {};

private:
    void learn(const History& h);
    template <uint32_t kBitPos>
    void predict(const History& h, int32_t& n0, int32_t& n1) const;

    // Bit 0, 1, 2: the byte 4, 3, 2 back is 0xE8, so that the byte in progress
    // is displacement byte 3, 2, 1 of a call. Fixed for a whole byte, so read
    // from the history once, at its boundary.
    uint32_t openCalls = 0;
};

template <uint32_t kBitPos>
ZUN_FORCE_INLINE void CallTargetModel::updateAt(RunState& s) {
    const History& h = s.history;
    if constexpr (kBitPos == 0) {
        if (h.byte(5) == 0xE8) learn(h);
        openCalls = uint32_t(h.byte(4) == 0xE8) | uint32_t(h.byte(3) == 0xE8) << 1 |
                    uint32_t(h.byte(2) == 0xE8) << 2;
    }
    int32_t n0 = 0, n1 = 0;
    if (openCalls != 0) predict<kBitPos>(h, n0, n1);
    s.mixer.set(kFirstInput, n0, n1);
}

template <uint32_t kBitPos>
inline void CallTargetModel::predict(const History& h, int32_t& n0, int32_t& n1) const {
    const uint32_t k = h.bitPosIn<kBitPos>();
    const uint32_t partial = h.c0(), last = h.c1();
    // Each prediction assigns its count, so a later one overwrites an earlier
    // one for the same bit value rather than adding to it: a quirk of the
    // format, kept.
    // Byte 3 (the top byte) of a displacement.
    if (openCalls & 1) {
        const uint32_t at = h.pos - 4;
        const CallTarget& r = callTargets[(h.byte(3) + at) & 0xFF];
        const uint32_t p = r.target - at;
        if (r.count != 0 && partial == (((p >> 24) | 0x100) >> (8 - k)) &&
            last == ((p >> 16) & 0xFF))
            ((p >> (31 - k)) & 1 ? n1 : n0) = r.count * 16;
    }
    // Byte 2.
    if (openCalls & 2) {
        const uint32_t at = h.pos - 3;
        const CallTarget& r = callTargets[(h.byte(2) + at) & 0xFF];
        const uint32_t p = r.target - at;
        if (r.count != 0 && partial == ((((p >> 16) & 0xFF) | 0x100) >> (8 - k)) &&
            last == ((p >> 8) & 0xFF))
            ((p >> (23 - k)) & 1 ? n1 : n0) = r.count * 4;
    } else if (openCalls & 4) {
        // Byte 1.
        const uint32_t at = h.pos - 2;
        const CallTarget& r = callTargets[(last + at) & 0xFF];
        const uint32_t p = r.target - at;
        if (r.count != 0 && partial == ((((p >> 8) & 0xFF) | 0x100) >> (8 - k)))
            ((p >> (15 - k)) & 1 ? n1 : n0) = r.count;
    }
}

}  // namespace zundle2
