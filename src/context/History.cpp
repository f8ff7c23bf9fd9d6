// History.cpp - the reset of the history globals.
#include "context/History.h"

#include <cstring>

namespace zundle2 {

void resetHistory() {
    g_bufSize = 0;
    g_buf = nullptr;
    g_pos = 0;
    g_bitPos = 0;
    g_lastNibble = 0;
    g_c0 = g_c1 = 0;
    g_text = 0;
    g_nibble = 1;
    std::memset(g_lastSeen, 0, sizeof g_lastSeen);
}

}  // namespace zundle2
