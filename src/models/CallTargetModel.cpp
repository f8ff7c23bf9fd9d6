// CallTargetModel.cpp - learning a call target once its displacement is complete.
#include "models/CallTargetModel.h"

namespace zundle2 {

void CallTargetModel::learn(const History& h) {
    const uint32_t top = h.c1();
    // Only displacements within +-2^24 are learned.
    if (top != 0x00 && top != 0xFF) return;
    const uint32_t displacement = h.byte(4) | (h.byte(3) << 8) | (h.byte(2) << 16) | (top << 24);
    const uint32_t target = displacement + (h.pos - 5);
    CallTarget& r = callTargets[target & 0xFF];
    if (r.target == target && r.count < 255) {
        ++r.count;
    } else {
        r.target = target;
        r.count = 1;
    }
}

}  // namespace zundle2
