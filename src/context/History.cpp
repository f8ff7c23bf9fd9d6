// History.cpp - the history globals and their reset.
#include "context/History.h"

#include <cstring>

namespace zundle2 {

uint32_t g_bufSize;
uint8_t* g_buf;
uint32_t g_pos;
uint32_t g_bitPos;
uint32_t g_nibble = 1;
uint32_t g_lastNibble;
uint32_t g_lastSeen[256][4];

void resetHistory() {
    g_bufSize = 0;
    g_buf = nullptr;
    g_pos = 0;
    g_bitPos = 0;
    g_lastNibble = 0;
    g_nibble = 1;
    std::memset(g_lastSeen, 0, sizeof g_lastSeen);
}

}  // namespace zundle2
