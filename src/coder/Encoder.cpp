// Encoder.cpp - the coder's start and end.
#include "coder/Encoder.h"

namespace zundle2 {

Encoder::Encoder(Mode m, Archive& a, uint32_t length) : Predictor(length), mode(m), archive(&a) {
    start();
}

// The decoder starts by looking at the first 4 bytes.
void Encoder::start() {
    if (mode == Mode::decompress)
        for (int i = 0; i < 4; ++i) x = (x << 8) + uint32_t(archive->get());
}

void Encoder::flush() {
    if (mode != Mode::compress) return;
    for (int i = 0; i < 4; ++i) {
        archive->put(uint8_t(x2 >> 24));
        x2 <<= 8;
    }
}

}  // namespace zundle2
