// Random.cpp - the byte-hash fill.
#include "context/Random.h"

namespace zundle2 {

void fillByteHash() {
    for (int row = 7; row >= 0; --row)
        for (int i = 0; i < 256; ++i) g_byteHash[row][i] = g_random.next();
}

}  // namespace zundle2
