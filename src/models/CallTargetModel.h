// CallTargetModel.h - predicts the displacement bytes of x86 relative calls.
// The byte 0xE8 opens a CALL whose next four bytes are a little-endian
// displacement; displacement plus the position of the call is the absolute
// target, which repeats across calls of one subroutine. Targets learned from
// coded calls predict the top three displacement bytes of later calls, more
// strongly the more bytes already agree. One mixer input.
#pragma once

#include <cstdint>

#include "context/History.h"
#include "mixer/Mixer.h"

namespace zundle2 {

struct CallTarget {
    uint32_t target;  // displacement + position of its 0xE8 byte
    uint8_t count;    // times learned since taken; 0 = never written
};

class CallTargetModel {
public:
    static constexpr int kFirstInput = 17;
    static constexpr int kInputs = 1;

    // Learns at byte boundaries, then pushes one count pair.
    void update();

    CallTarget callTargets[256] = {};

private:
    void learn();
};

inline void CallTargetModel::update() {
    if (g_bitPos == 0 && historyByte(5) == 0xE8) learn();

    const uint32_t k = g_bitPos;
    const uint32_t partial = c0(), last = c1();
    int32_t n0 = 0, n1 = 0;
    // Byte 3 (the top byte) of a displacement.
    if (historyByte(4) == 0xE8) {
        const uint32_t at = g_pos - 4;
        const CallTarget& r = callTargets[(historyByte(3) + at) & 0xFF];
        const uint32_t p = r.target - at;
        if (r.count != 0 && partial == (((p >> 24) | 0x100) >> (8 - k)) &&
            last == ((p >> 16) & 0xFF))
            ((p >> (31 - k)) & 1 ? n1 : n0) = r.count * 16;
    }
    // Byte 2.
    if (historyByte(3) == 0xE8) {
        const uint32_t at = g_pos - 3;
        const CallTarget& r = callTargets[(historyByte(2) + at) & 0xFF];
        const uint32_t p = r.target - at;
        if (r.count != 0 && partial == ((((p >> 16) & 0xFF) | 0x100) >> (8 - k)) &&
            last == ((p >> 8) & 0xFF))
            ((p >> (23 - k)) & 1 ? n1 : n0) = r.count * 4;
    } else if (historyByte(2) == 0xE8) {
        // Byte 1.
        const uint32_t at = g_pos - 2;
        const CallTarget& r = callTargets[(last + at) & 0xFF];
        const uint32_t p = r.target - at;
        if (r.count != 0 && partial == ((((p >> 8) & 0xFF) | 0x100) >> (8 - k)))
            ((p >> (15 - k)) & 1 ? n1 : n0) = r.count;
    }
    g_mixer.set(kFirstInput, n0, n1);
}

}  // namespace zundle2
