// Encoder.cpp - the coder's start and end.
#include "coder/Encoder.h"

namespace zundle2 {

// The decoder starts by looking at the first 4 bytes.
Encoder::Encoder(Mode m, Archive& a, uint32_t length) : Predictor(length), mode(m), archive(&a) {
    if (mode == Mode::decompress) start(*archive);
}

void Encoder::flush() {
    if (mode == Mode::compress) ArithmeticCoder::flush(*archive);
}

}  // namespace zundle2
