// MatchModel.cpp - the match table and the per-byte search for new matches.
#include "models/MatchModel.h"


namespace zundle2 {

MatchModel::MatchModel(uint32_t level)
    : tableBits(int32_t(level + 16)),
      memory(sizeof(uint32_t) << tableBits),
      matchTable(static_cast<uint32_t*>(memory.data())) {}

void MatchModel::onByteBoundary() {
    const uint32_t mask = g_bufSize - 1;
    const uint32_t c = c1();
    hashShort = nextShort(hashShort, c);
    hashLong = nextLong(hashLong, c);
    const uint32_t index = indexOf(hashShort, hashLong);

    for (int i = 0; i < 4; ++i)
        if (matchPtr[i] != 0 && g_buf[matchPtr[i] & mask] == c) ++matchPtr[i];

    int slot = 0;
    while (slot < 4 && matchPtr[slot] != 0) ++slot;
    if (slot < 4) {
        const uint32_t cand = matchTable[index];
        // A candidate of 0 equals the free slot itself, so it is never taken.
        bool known = false;
        for (int i = 0; i < 4; ++i) known |= (matchPtr[i] == cand);
        if (!known) {
            uint32_t start = cand;
            uint32_t q = g_pos;
            while (start != 0 && g_buf[(start - 1) & mask] == g_buf[(q - 1) & mask]) {
                --start;
                --q;
            }
            if (start != cand) {
                matchPtr[slot] = cand;
                matchStart[slot] = start;
            }
        }
    }
    matchTable[index] = g_pos;
}

}  // namespace zundle2
