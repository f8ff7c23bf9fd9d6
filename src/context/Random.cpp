// Random.cpp - seeding of the generator and the byte-hash fill.
#include "context/Random.h"

namespace zundle2 {

Random g_random;
uint32_t g_byteHash[8][256];

void Random::seed() {
    index = 0;
    x[0] = 123456789u;
    x[1] = 987654321u;
    for (int i = 2; i < 55; ++i) x[i] = x[i - 1] * 11u + ((x[i - 2] * 19u) >> 4);
}

void fillByteHash() {
    for (int row = 7; row >= 0; --row)
        for (int i = 0; i < 256; ++i) g_byteHash[row][i] = g_random.next();
}

}  // namespace zundle2
