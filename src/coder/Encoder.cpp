// Encoder.cpp - the coder's start and end.
#include "coder/Encoder.h"

namespace zundle2 {

Encoder::Encoder(Mode m, std::FILE* f) : mode(m), archive(f) {
    if (mode == Mode::decompress)
        for (int i = 0; i < 4; ++i) x = (x << 8) + uint32_t(std::getc(archive));
}

void Encoder::flush() {
    if (mode != Mode::compress) return;
    for (int i = 0; i < 4; ++i) {
        std::putc(int(x2 >> 24), archive);
        x2 <<= 8;
    }
}

}  // namespace zundle2
